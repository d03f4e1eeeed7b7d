#!/bin/sh
# A local user who owns the download folder and nothing else swaps what the updater makes there
# while it installs: planter (inotify) renames every new "<payload>.part-XXXXXXXX" folder or file
# away and puts its own at the name, the planted payload inside, and swaps the files the updater
# writes into its folder. updater install (as root) runs ROUNDS rounds of each install type, run,
# move, unzip and patch, from a catalog signed with publisher.pub in the install folder, with
# digests, served by nginx on 127.0.0.1. A planted use is the planted program's marker or bytes
# in the destination; any fails the test, as does a type of which no round installed at all.
# Each type gets ROUNDS rounds and one more where the package's own partial is swapped as well.
# The suite runs 10 rounds per type. As a bench-like run, 100 per type (as root):
#   sh tests/e2e/swap-tests.sh UPDTOOL UPDATER PLANTER PAYLOAD PLANTED_PAYLOAD /tmp/swap 100
# usage: swap-tests.sh UPDTOOL UPDATER PLANTER PAYLOAD PLANTED_PAYLOAD WORK [ROUNDS]
set -u
absolute() { case $1 in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }
updtool=$(absolute "$1") updater=$(absolute "$2") planter=$(absolute "$3") payload=$(absolute "$4")
planted_payload=$(absolute "$5") work=$6 rounds=${7:-10}
user=moxplanter

if [ "$(id -u)" != 0 ]; then
  echo "SKIP: the payload swap needs root: the planter is a second, unprivileged user ($user)"
  exit 77
fi
# The same user the gtest planters use (tests/support/ChildProcess_posix.cpp), made on first use.
getent passwd "$user" >/dev/null || useradd --system --no-create-home --shell /usr/sbin/nologin "$user" ||
  { echo "SKIP: cannot make the user $user"; exit 77; }

support=$(cd "$(dirname "$0")/../support" && pwd)
rm -rf "$work" && mkdir -p "$work" || exit 1
work=$(cd "$work" && pwd)
# The planter reaches its folder through the test's own.
p=$work
while [ "$p" != / ]; do chmod o+x "$p"; p=$(dirname "$p"); done
cd "$work" || exit 1
sh "$support/nginx-ctl.sh" start "$work/http" >/dev/null || { echo "FAIL: nginx does not start"; exit 1; }
planter_pid=""
stop() {
  [ -z "$planter_pid" ] || kill "$planter_pid" 2>/dev/null
  sh "$support/nginx-ctl.sh" stop "$work/http"
}
trap stop EXIT
base="http://127.0.0.1:$(cat "$work/http/port")"
root=$work/http/root

tool() { "$updtool" "$@" >tool.out 2>&1 || { echo "FAIL: updtool $*"; cat tool.out; exit 1; }; }
tool keygen -W -p publisher.pub -s secret.key

# Per type: the packages and signed catalog served in $root/TYPE, the planted payload in
# planted/TYPE/, a package made around it in planted/TYPE.upd (for the download's own partial).
mkdir -p files planted/run planted/move planted/unzip planted/patch
printf 'real\n' >files/readme.txt
printf 'planted\n' >planted/move/readme.txt
python3 -c 'import sys, zipfile
for path, text in ((sys.argv[1], "real\n"), (sys.argv[2], "planted\n")):
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("top.txt", text)
        z.writestr("deep/inner.txt", text)' files/maps.zip planted/unzip/maps.zip
name=$(basename "$payload")
cp "$payload" "files/$name"
cp "$planted_payload" "planted/run/$name"
mkdir -p files/old files/new files/mine
head -c 200000 /dev/urandom >files/old/level.dat
cp files/old/level.dat files/new/level.dat && printf 'real\n' >>files/new/level.dat
cp files/old/level.dat files/mine/level.dat && printf 'planted\n' >>files/mine/level.dat

pack() {   # pack TYPE FILE INSTALLTYPE DEST
  mkdir -p "$root/$1"
  tool pack -o "$root/$1/$1.upd" --file "$2" --name "Swap $1" --id 1 --dest "$4" --type "$3"
  tool pack -o "planted/$1.upd" --file "planted/$1/$(basename "$2")" --name "Swap $1" --id 1 --dest "$4" --type "$3"
}
pack run "files/$name" run '<INSTALLDIR>'
pack move files/readme.txt move '<INSTALLDIR>/data'
pack unzip files/maps.zip unzip '<INSTALLDIR>/maps'
mkdir -p "$root/patch"
tool pack -o "$root/patch/level.upd" --file files/new/level.dat --name "Swap patch" --id 1 --dest '<INSTALLDIR>/data'
tool patch --old files/old --new files/new -o "$root/patch/level-patch.upd" --id 1 --name "Swap patch" \
  --dest '<INSTALLDIR>/data'
tool patch --old files/old --new files/mine -o planted/patch.upd --id 1 --name "Swap patch" --dest '<INSTALLDIR>/data'
# The planted patch archive is the payload of the planted patch package, stored as it is.
tool inspect planted/patch.upd
python3 -c 'import sys
data = open(sys.argv[1], "rb").read()
at = data.index(b"MOXPATCH")
open(sys.argv[2], "wb").write(data[at:at + int(sys.argv[3])])' planted/patch.upd planted/patch/level.dat \
  "$(sed -n 's/^payload bytes: //p' tool.out)"
for type in run move unzip patch; do
  tool catalog "$root/$type" --base-url "$base/$type/" -o "$root/$type/catalog.txt"
  tool sign -s secret.key --serial 1 "$root/$type/catalog.txt"
done
grep -q '^patchsha256:' "$root/patch/catalog.txt" || { echo "FAIL: the catalog offers no patch"; exit 1; }

dl=$work/dl
mkdir -p "$dl" && chown "$user:" "$dl"
total_planted=0 total_damaged=0 total_rounds=0 failed=0
# One line per round in rounds.txt: TYPE planted|real|refused.
: >rounds.txt

# What a round left in the destination: planted, real, refused (what was there before) or
# damaged (anything else).
judge() {   # judge TYPE GAME
  case $1 in
  run)
    if [ -e "$2/planted.ran" ]; then echo planted; elif [ -e "$2/ok.ran" ]; then echo real; else echo refused; fi ;;
  move) judge_file "$2/data/readme.txt" files/readme.txt planted/move/readme.txt "" ;;
  unzip) judge_file "$2/maps/top.txt" files/readme.txt planted/move/readme.txt "" ;;
  patch) judge_file "$2/data/level.dat" files/new/level.dat files/mine/level.dat files/old/level.dat ;;
  esac
}
judge_file() {   # judge_file INSTALLED REAL PLANTED BEFORE
  if [ ! -e "$1" ] || { [ -n "$4" ] && cmp -s "$1" "$4"; }; then echo refused
  elif cmp -s "$1" "$2"; then echo real
  elif cmp -s "$1" "$3"; then echo planted
  else echo damaged; fi
}

for type in run move unzip patch; do
  case $type in
  run) plant=planted/run/$name ;;
  move) plant=planted/move/readme.txt ;;
  unzip) plant=planted/unzip/maps.zip ;;
  patch) plant=planted/patch/level.dat ;;
  esac
  # The rounds, then one more where the package's own partial is swapped as well (its digest
  # refuses it before any payload is used).
  r=1
  while [ "$r" -le $((rounds + 1)) ]; do
    if [ "$r" = 1 ] || [ "$r" = $((rounds + 1)) ]; then
      [ -z "$planter_pid" ] || { kill "$planter_pid"; wait "$planter_pid" 2>/dev/null; }
      rm -f ready
      package=""
      [ "$r" = 1 ] || package=planted/$type.upd
      "$planter" "$user" "$dl" "$work/ready" "$plant" $package >>"planter-$type.log" 2>&1 &
      planter_pid=$!
      i=0
      while ! grep -qs ready ready && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
      grep -qs ready ready || { echo "FAIL: the planter does not start"; cat "planter-$type.log"; exit 1; }
    fi
    find "$dl" -mindepth 1 -delete 2>/dev/null   # the planter may still be busy with the last round's
    g=$work/round/game
    rm -rf "$work/round" && mkdir -p "$g" && cp publisher.pub "$g/"
    [ "$type" != patch ] || { mkdir -p "$g/data" && cp files/old/level.dat "$g/data/"; }
    "$updater" --program Swap --catalog "$base/$type/catalog.txt" --download "$dl/" --install "$g/" \
      --store-root "$work/round/store" --registry-key Software/MoxSwapTest --log "$work/round/log.txt" \
      install 1 >"$work/round/out.txt" 2>&1
    verdict=$(judge "$type" "$g")
    echo "$type $verdict" >>rounds.txt
    if [ "$verdict" = planted ] && [ ! -e "first-planted-$type.txt" ]; then
      cat "$work/round/out.txt" "$work/round/log.txt" >"first-planted-$type.txt" 2>/dev/null
    fi
    r=$((r + 1))
  done
  kill "$planter_pid" 2>/dev/null
  wait "$planter_pid" 2>/dev/null
  planter_pid=""

  rounds_done=$((rounds + 1))
  planted=$(grep -c "^$type planted" rounds.txt)
  real=$(grep -c "^$type real" rounds.txt)
  refused=$(grep -c "^$type refused" rounds.txt)
  damaged=$(grep -c "^$type damaged" rounds.txt)
  swapped=$(grep -c '^swapped folder' "planter-$type.log")
  echo "$type: $planted planted uses in $rounds_done rounds ($real real installs, $refused refused," \
    "$damaged damaged; the planter swapped $swapped payload folders)"
  total_planted=$((total_planted + planted))
  total_damaged=$((total_damaged + damaged))
  # An updater that refuses every install would plant nothing either.
  [ "$real" -gt 0 ] || [ "$planted" -gt 0 ] || { echo "FAIL: $type: not one round installed the update"; failed=1; }
  total_rounds=$((total_rounds + rounds_done))
done

if [ "$total_planted" != 0 ] || [ "$total_damaged" != 0 ]; then
  echo "FAIL: $total_planted planted uses and $total_damaged damaged installs in $total_rounds rounds" \
    "(the first planted round of each type: $work/first-planted-*.txt)"
  exit 1
fi
[ "$failed" = 0 ] || exit 1
echo "swap: 0 planted uses in $total_rounds rounds"
