#!/usr/bin/env bash
# Installs every Debian package the build and the tests need, only when something is missing.
set -euo pipefail

pkgs=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev googletest
      zlib1g-dev libbz2-dev libcurl4-openssl-dev libssl-dev libfltk1.3-dev
      g++-mingw-w64-i686 g++-mingw-w64-x86-64 libz-mingw-w64-dev
      wine wine64 wine32:i386 xvfb xdotool x11-apps x11-utils imagemagick
      nginx-light openssl ca-certificates zip unzip curl xz-utils dpkg-dev time
      libsodium-dev libzstd-dev libdivsufsort-dev zstd bsdiff xdelta3 minisign autoconf automake libtool make
      libarchive-tools 7zip busybox nlohmann-json3-dev clang clang-format python3
      libfontconfig-dev libxft-dev   # the FLTK dialog's choice of face, and the test host's check of it
      fonts-noto-cjk)   # Japanese, Chinese and Korean faces for the dialog's tests on Linux and under Wine

need_i386=0
dpkg --print-foreign-architectures | grep -qx i386 || need_i386=1

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

# minizip's sources for every build come from Debian's zlib source package, pinned: its contrib
# minizip reads Zip64 right where long has 64 bits, which Debian's libminizip 1.1 does not
src_dir="${MINIZIP_SRC_CACHE:-/var/cache/moxupdater}"
zlib_src_version=1:1.2.13.dfsg-1
minizip_dir="$src_dir/minizip-1.2.13"
need_src=0
[ -f "$minizip_dir/unzip.c" ] || need_src=1
# libbz2 cross-built per Windows target from Debian's bzip2 source package
bzip2_dir="$src_dir/bzip2"
need_bzip2=0
# libsodium cross-built per Windows target from Debian's source package, installed beside it,
# and for this machine with position-independent code, to go into the Linux shared library
sodium_dir="${SODIUM_CACHE:-$src_dir/libsodium}"
sodium_hosts=(i686-w64-mingw32 x86_64-w64-mingw32)
native_pic="$(gcc -dumpmachine 2>/dev/null || echo native)-pic"
need_sodium=0
for h in "${sodium_hosts[@]}"; do
  [ -f "$bzip2_dir/$h/lib/libbz2.a" ] || need_bzip2=1
done
for h in "${sodium_hosts[@]}" "$native_pic"; do
  [ -f "$sodium_dir/$h/lib/libsodium.a" ] || need_sodium=1
done

# libzstd the same way, from a pinned source version that the archive still serves
zstd_dir="${ZSTD_CACHE:-$src_dir/libzstd}"
zstd_version=1.5.4+dfsg2-5
need_zstd=0
for h in "${sodium_hosts[@]}"; do
  [ -f "$zstd_dir/$h/lib/libzstd.a" ] || need_zstd=1
done

# libdivsufsort (the patch writer's suffix sort) the same way, with its own configure
divsufsort_dir="${DIVSUFSORT_CACHE:-$src_dir/libdivsufsort}"
need_divsufsort=0
for h in "${sodium_hosts[@]}"; do
  [ -f "$divsufsort_dir/$h/lib/libdivsufsort.a" ] || need_divsufsort=1
done

if [ ${#missing[@]} -eq 0 ] && [ $need_i386 -eq 0 ] && [ $need_src -eq 0 ] && [ $need_sodium -eq 0 ] \
   && [ $need_bzip2 -eq 0 ] && [ $need_zstd -eq 0 ] && [ $need_divsufsort -eq 0 ]; then
  exit 0
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
export DEBIAN_FRONTEND=noninteractive

if [ $need_i386 -eq 1 ]; then
  $SUDO dpkg --add-architecture i386
fi

# deb-src entries derived from the machine's own sources, so no host name is written here
if { [ $need_src -eq 1 ] || [ $need_sodium -eq 1 ] || [ $need_bzip2 -eq 1 ] || [ $need_zstd -eq 1 ] || [ $need_divsufsort -eq 1 ]; } && ! grep -rqs -e '^Types:.*deb-src' -e '^deb-src ' /etc/apt/sources.list /etc/apt/sources.list.d/ ; then
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    sed 's/^Types: deb$/Types: deb-src/' "$f" | $SUDO tee "${f%.sources}-src.sources" >/dev/null
  done
  # machines still on the one-line format
  if grep -qs '^deb ' /etc/apt/sources.list; then
    sed -n 's/^deb /deb-src /p' /etc/apt/sources.list | $SUDO tee /etc/apt/sources.list.d/moxupdater-src.list >/dev/null
  fi
fi

$SUDO apt-get update -qq
if [ ${#missing[@]} -gt 0 ] || [ $need_i386 -eq 1 ]; then
  $SUDO apt-get install -y -qq --no-install-recommends "${pkgs[@]}" >/dev/null
fi

if [ $need_src -eq 1 ]; then
  tmp=$(mktemp -d)
  (cd "$tmp" && apt-get source --download-only "zlib=$zlib_src_version" >/dev/null 2>&1)
  tarball=$(ls "$tmp"/zlib_*.orig.tar.* | head -n 1)
  $SUDO mkdir -p "$minizip_dir"
  $SUDO tar -xf "$tarball" -C "$minizip_dir" --strip-components=3 --wildcards '*/contrib/minizip/*'
  rm -rf "$tmp"
fi

if [ $need_sodium -eq 1 ]; then
  tmp=$(mktemp -d)
  (cd "$tmp" && apt-get source libsodium >/dev/null 2>&1)
  tree=$(ls -d "$tmp"/libsodium-*/ | head -n 1)
  # the config scripts shipped with the tree are enough; the script would fetch newer ones
  (cd "$tree" && DO_NOT_UPDATE_CONFIG_SCRIPTS=1 ./autogen.sh >/dev/null 2>&1)
  for h in "${sodium_hosts[@]}" "$native_pic"; do
    [ -f "$sodium_dir/$h/lib/libsodium.a" ] && continue
    # not --enable-minimal: that leaves out scrypt, which password-protected secret keys need
    if [ "$h" = "$native_pic" ]; then target=(--with-pic); else target=(--host="$h"); fi
    mkdir -p "$tree/build-$h"
    (cd "$tree/build-$h" && ../configure "${target[@]}" --disable-shared --prefix="$sodium_dir/$h" >/dev/null 2>&1 \
       && make -j8 >/dev/null 2>&1 && $SUDO make install >/dev/null 2>&1)
  done
  rm -rf "$tmp"
fi

if [ $need_bzip2 -eq 1 ]; then
  tmp=$(mktemp -d)
  (cd "$tmp" && apt-get source bzip2 >/dev/null 2>&1)
  tree=$(ls -d "$tmp"/bzip2-*/ | head -n 1)
  for h in "${sodium_hosts[@]}"; do
    [ -f "$bzip2_dir/$h/lib/libbz2.a" ] && continue
    (cd "$tree" && make clean >/dev/null 2>&1; make libbz2.a CC="$h-gcc" AR="$h-ar" RANLIB="$h-ranlib" \
       CFLAGS="-O2 -D_FILE_OFFSET_BITS=64" >/dev/null 2>&1)
    $SUDO mkdir -p "$bzip2_dir/$h/lib" "$bzip2_dir/$h/include"
    $SUDO cp "$tree/libbz2.a" "$bzip2_dir/$h/lib/"
    $SUDO cp "$tree/bzlib.h" "$bzip2_dir/$h/include/"
  done
  rm -rf "$tmp"
fi

if [ $need_zstd -eq 1 ]; then
  tmp=$(mktemp -d)
  (cd "$tmp" && apt-get source libzstd="$zstd_version" >/dev/null 2>&1)
  tree=$(ls -d "$tmp"/libzstd-*/ | head -n 1)
  for h in "${sodium_hosts[@]}"; do
    [ -f "$zstd_dir/$h/lib/libzstd.a" ] && continue
    make -C "$tree/lib" clean >/dev/null 2>&1
    make -j8 -C "$tree/lib" libzstd.a CC="$h-gcc" AR="$h-ar" >/dev/null 2>&1
    $SUDO mkdir -p "$zstd_dir/$h/lib" "$zstd_dir/$h/include"
    $SUDO cp "$tree/lib/libzstd.a" "$zstd_dir/$h/lib/"
    $SUDO cp "$tree/lib/zstd.h" "$tree/lib/zdict.h" "$tree/lib/zstd_errors.h" "$zstd_dir/$h/include/"
  done
  rm -rf "$tmp"
fi

if [ $need_divsufsort -eq 1 ]; then
  tmp=$(mktemp -d)
  (cd "$tmp" && apt-get source libdivsufsort >/dev/null 2>&1)
  tree=$(ls -d "$tmp"/libdivsufsort-*/ | head -n 1)
  for h in "${sodium_hosts[@]}"; do
    [ -f "$divsufsort_dir/$h/lib/libdivsufsort.a" ] && continue
    mkdir -p "$tree/build-$h"
    # configure cannot run a test program for another host: mingw's malloc(0) is fine
    (cd "$tree/build-$h" && ac_cv_func_malloc_0_nonnull=yes ../configure --host="$h" --disable-shared \
       --prefix="$divsufsort_dir/$h" >/dev/null 2>&1 && make -j8 -C lib >/dev/null 2>&1 \
       && $SUDO make -C lib install >/dev/null 2>&1 && $SUDO make -C include install >/dev/null 2>&1)
  done
  rm -rf "$tmp"
fi
