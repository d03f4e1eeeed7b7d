# Sourced by bench/patch.sh and bench/patch-release.sh: updtool patch beside the other delta
# tools on one pair of folders (or files), every tool run per changed file as it would be used.
#   patch_sizes OLD NEW LABEL    the sizes side by side; updtool's package at most 1.0 x bsdiff's
#   patch_make_times OLD NEW     updtool patch at most 2 x xdelta3 -9 over the same files
#   patch_make_memory OLD NEW    the peak memory of updtool patch, at most 1 GiB
# Needs updtool (the path), RUNS, WORK; bsdiff, xdelta3 and zstd on the PATH.

# The pairs a delta tool is run on: "old new" per changed file, "- new" per new file.
patch_pairs() {
  local old=$1 new=$2 f
  if [ -f "$new" ]; then
    echo "$old $new"
    return
  fi
  (cd "$new" && find . -type f | sort) | while read -r f; do
    if [ ! -f "$old/$f" ]; then
      echo "- $new/$f"
    elif ! cmp -s "$old/$f" "$new/$f"; then
      echo "$old/$f $new/$f"
    fi
  done
}

# One tool over every pair: the sum of what it wrote, in bytes.
patch_tool_bytes() {
  local tool=$1 old=$2 new=$3 a b total=0 out="$WORK/tool.out"
  : >"$WORK/empty.file"
  while read -r a b; do
    [ "$a" = - ] && a="$WORK/empty.file"
    rm -f "$out"
    case $tool in
      bsdiff) bsdiff "$a" "$b" "$out" ;;
      xdelta3) xdelta3 -9 -f -e -s "$a" "$b" "$out" ;;
      zstd) zstd -q -f -19 --long=31 --patch-from="$a" "$b" -o "$out" 2>/dev/null ;;
    esac
    total=$((total + $(stat -c %s "$out")))
  done < <(patch_pairs "$old" "$new")
  rm -f "$out"
  echo "$total"
}

patch_sizes() {
  local old=$1 new=$2 label=$3 ours bsd xd zs verdict=ok
  "$updtool" patch --old "$old" --new "$new" -o "$WORK/sized.upd" --id 1 --name Bench >/dev/null
  ours=$(stat -c %s "$WORK/sized.upd")
  bsd=$(patch_tool_bytes bsdiff "$old" "$new")
  xd=$(patch_tool_bytes xdelta3 "$old" "$new")
  zs=$(patch_tool_bytes zstd "$old" "$new")
  if [ "$ours" -gt "$bsd" ]; then verdict=OVER; FAILED=1; fi
  printf '%s: updtool patch %d bytes, bsdiff %d, xdelta3 -9 %d, zstd -19 --long --patch-from %d\n' \
    "$label" "$ours" "$bsd" "$xd" "$zs"
  printf '%s: updtool patch / bsdiff = %s (at most 1.0) %s\n' "$label" \
    "$(awk -v a="$ours" -v b="$bsd" 'BEGIN { printf "%.3f", a / b }')" "$verdict"
}

patch_make_times() {
  local old=$1 new=$2 label=$3
  patch_pairs "$old" "$new" >"$WORK/pairs.txt"
  : >"$WORK/empty.file"
  BENCH_NAMES=()
  bench_add make "" "'$updtool' patch --old '$old' --new '$new' -o '$WORK/made.upd' --id 1 --name Bench"
  bench_add xdelta3 "" "while read -r a b; do [ \"\$a\" = - ] && a='$WORK/empty.file'; xdelta3 -9 -f -e -s \"\$a\" \"\$b\" '$WORK/made.xd'; done <'$WORK/pairs.txt'"
  bench_run "$RUNS"
  bench_ratio "$label: making vs xdelta3 -9" make xdelta3 2
}

patch_make_memory() {
  local old=$1 new=$2 label=$3 peak verdict=ok
  peak=$({ /usr/bin/time -f %M "$updtool" patch --old "$old" --new "$new" -o "$WORK/made.upd" --id 1 --name Bench \
    2>&1 >/dev/null || true; } | tail -n 1)
  [ $((peak / 1024)) -le 1024 ] || { verdict=OVER; FAILED=1; }
  echo "$label: peak memory making ${peak} KiB, $((peak / 1024)) MiB (at most 1024) $verdict"
}
