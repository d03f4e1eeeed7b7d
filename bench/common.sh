# Shared by the benchmark scripts: whole processes timed in interleaved rounds, medians, ratios.
#   bench_add NAME PREP CMD   a measured command; PREP (shell text) runs untimed before each run
#   bench_warm                one untimed round of every command (prep included)
#   bench_run RUNS            RUNS rounds, each running every command once in the order added;
#                             every time is printed, the medians land in MEDIAN[NAME] (ms)
#   bench_ratio LABEL NAME REF LIMIT   prints both medians and NAME/REF; over LIMIT sets FAILED
#   bench_serve_package WORK MIB UPDTOOL   nginx on WORK/http serving bench.upd, a move package of
#                             MIB MiB of random bytes (WORK/payload.bin), and updates.txt naming it;
#                             sets port and root
declare -a BENCH_NAMES=()
declare -A BENCH_PREP=() BENCH_CMD=() BENCH_TIMES=() MEDIAN=()
FAILED=0

bench_add() {
  BENCH_NAMES+=("$1")
  BENCH_PREP[$1]=$2
  BENCH_CMD[$1]=$3
  BENCH_TIMES[$1]=""
}

bench_now_ns() { date +%s%N; }

bench_warm() {
  local name
  for name in "${BENCH_NAMES[@]}"; do
    eval "${BENCH_PREP[$name]}"
    eval "${BENCH_CMD[$name]}" >/dev/null 2>&1 || { echo "$name failed: ${BENCH_CMD[$name]}" >&2; exit 1; }
  done
}

bench_run() {
  local runs=$1 round name t0 t1 ms
  for round in $(seq 1 "$runs"); do
    local line="round $round:"
    for name in "${BENCH_NAMES[@]}"; do
      eval "${BENCH_PREP[$name]}"
      t0=$(bench_now_ns)
      if ! eval "${BENCH_CMD[$name]}" >/dev/null 2>"${BENCH_ERR:-/dev/null}"; then
        echo "$name failed: ${BENCH_CMD[$name]}" >&2
        [ -n "${BENCH_ERR:-}" ] && tail -5 "$BENCH_ERR" >&2
        exit 1
      fi
      t1=$(bench_now_ns)
      ms=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f", (b - a) / 1e6 }')
      BENCH_TIMES[$name]="${BENCH_TIMES[$name]} $ms"
      line="$line $name ${ms}ms"
    done
    echo "$line"
  done
  for name in "${BENCH_NAMES[@]}"; do
    MEDIAN[$name]=$(bench_median ${BENCH_TIMES[$name]})
  done
}

bench_median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# bench_ratio LABEL A B LIMIT [A-MEDIAN B-MEDIAN]: the medians default to MEDIAN[A] and MEDIAN[B].
bench_ratio() {
  local label=$1 a=$2 b=$3 limit=$4
  local ma=${5:-${MEDIAN[$a]}} mb=${6:-${MEDIAN[$b]}}
  local ratio verdict=ok
  ratio=$(awk -v x="$ma" -v y="$mb" 'BEGIN { printf "%.3f", x / y }')
  if awk -v r="$ratio" -v l="$limit" 'BEGIN { exit !(r > l) }'; then verdict="OVER"; FAILED=1; fi
  printf '%-46s %s %9.3f ms / %s %9.3f ms = %6.3f (at most %s) %s\n' "$label" "$a" "$ma" "$b" "$mb" "$ratio" "$limit" "$verdict"
}

# Setup shared by the scripts that serve a package:
#   bench_build TARGET...     the native preset configured and the targets built, quietly; BUILD is its folder
#   bench_scratch NAME        WORK: MOX_BENCH_DIR, else build/native/NAME; made, and refused on a tmpfs
#   bench_serve               nginx on 127.0.0.1 with its root in WORK/http (bench_unserve stops it): PORT, ROOT
#   bench_payload FILE MIB    MIB MiB of random bytes in FILE, kept between runs while the size holds
bench_build() {
  cmake --preset native >/dev/null
  cmake --build --preset native -j6 --target "$@" >/dev/null
  BUILD=$PWD/build/native
}

bench_scratch() {
  WORK=${MOX_BENCH_DIR:-$PWD/build/native/$1}
  mkdir -p "$WORK"
  if [ "$(stat -f -c %T "$WORK")" = tmpfs ]; then echo "$WORK is on a tmpfs; set MOX_BENCH_DIR" >&2; exit 1; fi
}

bench_serve() {
  sh tests/support/nginx-ctl.sh start "$WORK/http" >/dev/null
  PORT=$(cat "$WORK/http/port")
  ROOT=$WORK/http/root
}

bench_unserve() { sh tests/support/nginx-ctl.sh stop "$WORK/http" >/dev/null 2>&1 || true; }

bench_payload() {
  if [ ! -f "$1" ] || [ "$(stat -c %s "$1")" != $(($2 * 1024 * 1024)) ]; then
    head -c $(($2 * 1024 * 1024)) /dev/urandom >"$1"
  fi
}

# bench_serve_package DIR MIB UPDTOOL: a move package of MIB MiB and a catalog naming it, served by nginx from
# DIR/http (WORK becomes DIR): sets port and root.
bench_serve_package() {
  local mib=$2 updtool=$3
  WORK=$1
  bench_serve
  port=$PORT
  root=$ROOT
  bench_payload "$WORK/payload.bin" "$mib"
  "$updtool" pack -o "$root/bench.upd" --file "$WORK/payload.bin" --name Bench --id 1 \
    --dest "<INSTALLDIR>data" --type move >/dev/null
  printf '{\nID: 1\nname: "Bench"\nurl: http://127.0.0.1:%s/bench.upd\n}\n' "$port" > "$root/updates.txt"
  cat "$WORK/payload.bin" "$root/bench.upd" >/dev/null
}

# A display (Xvfb when there is none) and a Wine prefix of its own (unless WINEPREFIX names one),
# with one wineserver and one desktop kept for every round; bench_unwine, in the script's EXIT
# trap, ends them.
bench_xvfb_pid=""
bench_own_prefix=""
bench_desktop_pid=""
bench_wine() {
  if [ -z "${DISPLAY:-}" ]; then
    local d
    for d in $(seq 141 190); do
      if [ ! -e "/tmp/.X11-unix/X$d" ] && [ ! -e "/tmp/.X$d-lock" ]; then break; fi
    done
    Xvfb ":$d" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
    bench_xvfb_pid=$!
    export DISPLAY=":$d"
  fi
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  if [ -z "${WINEPREFIX:-}" ]; then
    bench_own_prefix=$(mktemp -d "${TMPDIR:-/tmp}/moxupdater-bench-wine.XXXXXX")
    export WINEPREFIX=$bench_own_prefix
    wineboot -i >/dev/null 2>&1 || true
    wineserver -w || true
  fi
  # One server for every round, so that no process pays for starting it.
  wineserver -p </dev/null >/dev/null 2>&1 || true
  # And one desktop, as a game's window keeps one: Wine starts explorer.exe for a session's first
  # window (the updater's hidden notify window), about 0.1 s that Windows never spends.
  wine explorer.exe /desktop </dev/null >/dev/null 2>&1 &
  bench_desktop_pid=$!
}
bench_unwine() {
  [ -z "$bench_desktop_pid" ] || kill "$bench_desktop_pid" >/dev/null 2>&1 || true
  if [ -n "$bench_own_prefix" ]; then wineserver -k >/dev/null 2>&1 || true; rm -rf "$bench_own_prefix"; fi
  [ -z "$bench_xvfb_pid" ] || kill "$bench_xvfb_pid" >/dev/null 2>&1 || true
}

# bench_list_rounds RUNS SIZE...: the list benchmarks' rounds. RUNS interleaved rounds of
# `bench_list_run N` (the script's own: one process that prints "LOAD TICK" in ms) for every
# SIZE, each timed whole as well; every figure is printed, and LOADS[N], TICKS[N] and WHOLE[N]
# hold them for bench_median.
declare -A LOADS=() TICKS=() WHOLE=()
bench_list_rounds() {
  local runs=$1 round n t0 t1 load tick whole line
  shift
  for round in $(seq 1 "$runs"); do
    line="round $round:"
    for n in "$@"; do
      t0=$(bench_now_ns)
      read -r load tick < <(bench_list_run "$n" | tr -d '\r')
      t1=$(bench_now_ns)
      whole=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f", (b - a) / 1e6 }')
      LOADS[$n]="${LOADS[$n]:-} $load"
      TICKS[$n]="${TICKS[$n]:-} $tick"
      WHOLE[$n]="${WHOLE[$n]:-} $whole"
      line="$line $n rows: shown ${load}ms tick ${tick}ms process ${whole}ms;"
    done
    echo "$line"
  done
  for n in "$@"; do
    echo "$n rows: shown$(printf ' %s' ${LOADS[$n]}) ms; tick$(printf ' %s' ${TICKS[$n]}) ms; process$(printf ' %s' ${WHOLE[$n]}) ms"
  done
}
