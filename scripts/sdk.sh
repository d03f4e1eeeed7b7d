#!/usr/bin/env bash
# Builds the three kits from Release builds: dist/MoxUpdater-<version>-win32.zip, -win64.zip
# and -linux-x86_64.tar.gz, each the `cmake --install` layout below one top folder.
# MOX_KITS="linux-x86_64 win32" limits the kits; MOX_DIST names the output folder.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

version=$(sed -n 's/^project(MoxUpdater VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "sdk.sh: no version in CMakeLists.txt" >&2; exit 1; }
dist=${MOX_DIST:-$root/dist}
mkdir -p "$dist"

for kit in ${MOX_KITS:-win32 win64 linux-x86_64}; do
  case $kit in
  win32) toolchain=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake") ;;
  win64) toolchain=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-x86_64.cmake") ;;
  linux-x86_64) toolchain=() ;;
  *) echo "sdk.sh: unknown kit $kit" >&2; exit 1 ;;
  esac
  name=MoxUpdater-$version-$kit
  build=$root/build/sdk-$kit
  stage=$build/stage
  echo "=== $name"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMOX_BUILD_TESTS=OFF "${toolchain[@]}" >/dev/null
  cmake --build "$build" -j"${MOX_JOBS:-8}" >/dev/null
  rm -rf "$stage"
  cmake --install "$build" --prefix "$stage/$name" >/dev/null
  if [ "$kit" = linux-x86_64 ]; then
    tar -C "$stage" -czf "$dist/$name.tar.gz" "$name"
    echo "$dist/$name.tar.gz"
  else
    rm -f "$dist/$name.zip"
    (cd "$stage" && zip -qr "$dist/$name.zip" "$name")
    echo "$dist/$name.zip"
  fi
done
