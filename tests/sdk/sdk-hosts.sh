#!/bin/bash
# Installs the SDK from a build, builds the example games against it alone and runs them:
# CheckForUpdates counts the tests' nginx catalog, answers -1 for a closed port, shows no window;
# CheckForUpdatesWithReason answers the same and says why, CheckForUpdatesAsync the same without waiting.
#   sdk-hosts.sh BUILD_DIR SOURCE_DIR WORK HTTP_DIR VERSION linux
#   sdk-hosts.sh BUILD_DIR SOURCE_DIR WORK HTTP_DIR VERSION windows TOOLCHAIN_FILE
set -eu
build=$1 src=$2 work=$3 http=$4 version=$5 kind=$6 toolchain=${7:-}
fail() { echo "FAIL: $*" >&2; exit 1; }
# The reasons below are the English ones.
unset LC_ALL LC_MESSAGES LANGUAGE MOXUPDATER_LANG
export LANG=C

rm -rf "$work"
mkdir -p "$work"
sdk=$work/sdk
cmake --install "$build" --prefix "$sdk" >/dev/null || fail "cmake --install failed"

# The kit's layout.
expect="include/MoxUpdater/PromptUpdater.h include/MoxUpdater/Version.h
lib/cmake/MoxUpdater/MoxUpdaterConfig.cmake lib/cmake/MoxUpdater/MoxUpdaterConfigVersion.cmake
share/doc/MoxUpdater/INTEGRATION.md share/doc/MoxUpdater/CATALOG.md share/doc/MoxUpdater/PUBLISHING.md"
if [ "$kind" = windows ]; then
  expect="$expect bin/MoxUpdater.dll bin/updtool.exe bin/updater.exe lib/MoxUpdater.lib lib/libMoxUpdater.dll.a lib/libMoxUpdater.a"
else
  expect="$expect bin/libMoxUpdater.so bin/updtool bin/updater lib/pkgconfig/MoxUpdater.pc"
fi
for f in $expect; do [ -f "$sdk/$f" ] || fail "the kit has no $f"; done

# The games know the kit's folder and nothing else.
set -- -S "$src/tests/sdk/host" -B "$work/host" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DMoxUpdater_DIR="$sdk/lib/cmake/MoxUpdater"
[ -n "$toolchain" ] && set -- "$@" -DCMAKE_TOOLCHAIN_FILE="$toolchain"
cmake "$@" > "$work/configure.log" 2>&1 || { cat "$work/configure.log"; fail "the host project does not configure"; }
cmake --build "$work/host" > "$work/build.log" 2>&1 || { cat "$work/build.log"; fail "the hosts do not build against the kit"; }

# Two entries on offer; the third, with a negative id, is dropped by the reader.
port=$(cat "$http/port")
printf '{\nID: 1\nname: One\nurl: http://127.0.0.1:%s/none-1.upd\n}\n{\nID: 2\nname: Two\nurl: http://127.0.0.1:%s/none-2.upd\n}\n{\nID: -4\nname: Dropped\nurl: http://127.0.0.1:%s/none-3.upd\n}\n' \
  "$port" "$port" "$port" > "$http/root/sdk-hosts.cat"
good="http://127.0.0.1:$port/sdk-hosts.cat"
closed="http://127.0.0.1:1/sdk-hosts.cat"

if [ "$kind" = windows ]; then
  hosts="host_c host_cxx host_dynamic host_static host_msvclib"
  # Wine's console ends lines with CR LF.
  run() {
    local rc=0
    (cd "$work/host" && sh "$src/cmake/wine-run.sh" "./$1.exe" "$2" "Z:$work/dl-$1/" "$3" "Z:${4:-$work/game/}") \
      > "$work/$1.out" || rc=$?
    tr -d '\r' < "$work/$1.out"
    return $rc
  }
  tool() { sh "$src/cmake/wine-run.sh" "$sdk/bin/updtool.exe" "$@" | tr -d '\r'; }
  p=Z:
else
  hosts="host_c host_cxx"
  # No display: a window could not even open.
  run() { env -u DISPLAY XDG_DATA_HOME="$work/data" "$work/host/$1" "$2" "$work/dl-$1/" "$3" "${4:-$work/game/}"; }
  tool() { "$sdk/bin/updtool" "$@"; }
  p=""
fi
stamp=$(date +%s)
for host in $hosts; do
  key="Software/MoxUpdaterTests/SdkHost/$host-$stamp"
  out=$(run "$host" "$good" "$key" 2>"$work/$host.err") || fail "$host failed: $(cat "$work/$host.err")"
  echo "$out" | grep -qx 'updates: 2' || fail "$host counted: $out"
  echo "$out" | grep -qx 'windows: 0' || fail "$host showed a window: $out"
  echo "$out" | grep -qx 'with reason: 2' || fail "$host counted with the reason: $out"
  echo "$out" | grep -qx 'reason: There are 2 new updates available!' || fail "$host was told: $out"
  case $host in host_c | host_msvclib)
    echo "$out" | grep -qx 'cut: The|x' || fail "$host got a cut reason: $out"
    echo "$out" | grep -qx 'async: 2' || fail "$host's asynchronous check: $out" ;;
  esac
  [ -s "$work/dl-$host/sdk-hosts.cat" ] || fail "$host left no catalog copy"
  out=$(run "$host" "$closed" "$key" 2>"$work/$host.err") || fail "$host failed: $(cat "$work/$host.err")"
  echo "$out" | grep -qx 'updates: -1' || fail "$host against a closed port: $out"
  echo "$out" | grep -qx 'windows: 0' || fail "$host showed a window for a closed port: $out"
  echo "$out" | grep -qx 'with reason: -1' || fail "$host with the reason against a closed port: $out"
  echo "$out" | grep -qx 'reason: Could not connect to server.' || fail "$host was told for a closed port: $out"
  echo "$host: ok"
done
# No catalog address: the dialog would say so in its box only; the reason says the same.
out=$(run host_c "" "Software/MoxUpdaterTests/SdkHost/none-$stamp" 2>/dev/null)
echo "$out" | grep -qx 'with reason: -1' && echo "$out" | grep -qx 'reason: Invalid URL' ||
  fail "host_c without a catalog address: $out"
[ "$(run host_c "$good" "Software/MoxUpdaterTests/SdkHost/v-$stamp" 2>/dev/null | head -n 1)" = "kit $version" ] ||
  fail "the kit's Version.h does not say $version"

# With the publisher's key in the game's folder: a signed catalog counts, one changed after
# signing is refused (-1). Signed entries need their digests to be on offer.
signed="$work/game-signed/"
mkdir -p "$signed"
tool keygen -W -p "$p${signed}publisher.pub" -s "$p$work/publisher.key" >/dev/null || fail "updtool keygen"
digest=0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef
printf '{\nID: 1\nname: One\nurl: http://127.0.0.1:%s/none-1.upd\nsha256: %s\nbytes: 10\n}\n{\nID: 2\nname: Two\nurl: http://127.0.0.1:%s/none-2.upd\nsha256: %s\nbytes: 10\n}\n' \
  "$port" "$digest" "$port" "$digest" > "$http/root/sdk-signed.cat"
tool sign "$p$http/root/sdk-signed.cat" -s "$p$work/publisher.key" --serial 1 >/dev/null || fail "updtool sign"
out=$(run host_c "http://127.0.0.1:$port/sdk-signed.cat" "Software/MoxUpdaterTests/SdkHost/signed-$stamp" "$signed")
echo "$out" | grep -qx 'updates: 2' || fail "a signed catalog counted: $out"
echo "; changed after signing" >> "$http/root/sdk-signed.cat"
out=$(run host_c "http://127.0.0.1:$port/sdk-signed.cat" "Software/MoxUpdaterTests/SdkHost/signed-$stamp" "$signed")
echo "$out" | grep -qx 'updates: -1' || fail "a catalog changed after signing counted: $out"
echo "$out" | grep -qx 'windows: 0' || fail "a refused catalog showed a window: $out"
echo "$out" | grep -qx 'reason: The update list failed its signature check.' || fail "a refused catalog's reason: $out"
echo "signed catalog: ok"

# Installed by the game's own `cmake --install` (moxupdater_install_runtime) and moved, the kit
# out of the way: the game finds the library in its folder.
cmake --install "$work/host" --prefix "$work/installed" > "$work/install.log" 2>&1 ||
  { cat "$work/install.log"; fail "cmake --install of the game"; }
rm -rf "$work/moved" && mv "$work/installed" "$work/moved"
mv "$sdk" "$sdk.away"
key="Software/MoxUpdaterTests/SdkHost/moved-$stamp"
rc=0
if [ "$kind" = windows ]; then
  out=$(cd "$work/moved/game" && sh "$src/cmake/wine-run.sh" ./host_c.exe "$good" "Z:$work/dl-moved/" "$key" \
    "Z:$work/game/" 2>"$work/moved.err" | tr -d '\r') || rc=$?
else
  out=$(env -u DISPLAY XDG_DATA_HOME="$work/data" "$work/moved/game/host_c" "$good" "$work/dl-moved/" "$key" \
    "$work/game/" 2>"$work/moved.err") || rc=$?
fi
mv "$sdk.away" "$sdk"
echo "$out" | grep -qx 'updates: 2' || fail "the installed and moved game (exit $rc): $out $(cat "$work/moved.err")"
echo "installed and moved game: ok"

# The kit's tools say the kit's version (once they know --version at all).
for t in updtool updater; do
  if [ "$kind" = windows ]; then
    sh "$src/cmake/wine-run.sh" "$sdk/bin/$t.exe" --version > "$work/$t.version" 2>/dev/null && rc=0 || rc=$?
    v=$(tr -d '\r' < "$work/$t.version")
  else
    v=$("$sdk/bin/$t" --version 2>/dev/null) && rc=0 || rc=$?
  fi
  [ $rc -ne 0 ] || echo "$v" | grep -q "$version" || fail "$t --version says: $v"
done

if [ "$kind" = linux ]; then
  # A make-style game through pkg-config.
  PKG_CONFIG_PATH="$sdk/lib/pkgconfig" cc -std=c99 -o "$work/host_pc" "$src/tests/sdk/host/host.c" \
    $(PKG_CONFIG_PATH="$sdk/lib/pkgconfig" pkg-config --cflags --libs MoxUpdater) || fail "pkg-config build"
  out=$(env -u DISPLAY XDG_DATA_HOME="$work/data" "$work/host_pc" "$good" "$work/dl-pc/" "Software/MoxUpdaterTests/SdkHost/pc-$stamp" "$work/game/")
  echo "$out" | grep -qx 'updates: 2' || fail "host_pc counted: $out"
  echo "host_pc: ok"

  # Shipped: linked with $ORIGIN as the integration page says, the library beside it, the kit
  # gone. minizip and libsodium are inside the library, so the player needs neither.
  needed=$(readelf -d "$sdk/bin/libMoxUpdater.so" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  if echo "$needed" | grep -E 'libminizip|libsodium'; then fail "the library needs: $(echo $needed)"; fi
  mkdir -p "$work/shipped"
  PKG_CONFIG_PATH="$sdk/lib/pkgconfig" cc -std=c99 -o "$work/shipped/game" "$src/tests/sdk/host/host.c" \
    $(PKG_CONFIG_PATH="$sdk/lib/pkgconfig" pkg-config --cflags --libs MoxUpdater) -Wl,-rpath,'$ORIGIN' ||
    fail "pkg-config build with \$ORIGIN"
  cp "$sdk/bin/libMoxUpdater.so" "$work/shipped/"
  mv "$sdk" "$sdk.away"
  out=$(env -u DISPLAY XDG_DATA_HOME="$work/data" "$work/shipped/game" "$good" "$work/dl-shipped/" \
    "Software/MoxUpdaterTests/SdkHost/shipped-$stamp" "$work/game/") || rc=$?
  mv "$sdk.away" "$sdk"
  echo "$out" | grep -qx 'updates: 2' || fail "the shipped game without the kit (exit ${rc:-0}): $out"
  echo "shipped game: ok"
fi
echo "sdk hosts: ok"
