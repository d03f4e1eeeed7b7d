#!/usr/bin/env bash
# Patches of a real release pair: two Debian builds of OpenJDK 17's JRE (OLD_VERSION, NEW_VERSION
# of openjdk-17-jre-headless, fetched with apt-get download once), its regular files only. Its
# libjvm.so alone and the whole tree, each beside bsdiff, xdelta3 -9 and zstd --patch-from:
#   size:    updtool patch's package at most 1.0 x bsdiff's patches;
#   making:  at most 2 x xdelta3 -9 over the same files, at most 1 GiB of memory.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh
. bench/patch-compare.sh

RUNS=${RUNS:-3}
OLD_VERSION=${OLD_VERSION:-17.0.19+10-1~deb12u2}
NEW_VERSION=${NEW_VERSION:-17.0.21.1+2-1~deb12u1}

bench_build updtool
bench_scratch bench-patch-release
updtool=$BUILD/tools/updtool/updtool
cd "$WORK"

# The JRE's own folder, unpacked, links left out (they point into /etc or at each other).
fetch() {
  local version=$1 tree=$2 deb
  [ -d "$tree" ] && return
  rm -rf unpack && mkdir unpack
  (cd unpack && apt-get download "openjdk-17-jre-headless=$version" >/dev/null 2>&1)
  deb=$(ls unpack/openjdk-17-jre-headless_*.deb)
  dpkg-deb -x "$deb" unpack/root
  mkdir -p "$tree.part"
  (cd unpack/root/usr/lib/jvm/java-17-openjdk-amd64 && find . -type f -exec cp --parents {} "$WORK/$tree.part/" \;)
  mv "$tree.part" "$tree"
  rm -rf unpack
}
fetch "$OLD_VERSION" old
fetch "$NEW_VERSION" new

patch_sizes old/lib/server/libjvm.so new/lib/server/libjvm.so "libjvm.so"
patch_sizes old new "JRE tree"
patch_make_times old/lib/server/libjvm.so new/lib/server/libjvm.so "libjvm.so"
patch_make_times old new "JRE tree"
patch_make_memory old new "JRE tree"
exit $FAILED
