#!/bin/sh
# A release behind a CDN (an nginx proxy_cache before an origin nginx, both on 127.0.0.1, the list
# cached for MAX_AGE seconds): the cache holds the old list when the new one is published, and
# fetches the signature only when a player asks for it, so the two are cached at different
# moments. A player who runs until the new release reaches it sees "The update list failed its
# signature check." with the separate .minisig, as ever, and never with the signature embedded
# in the list (whose origin also offers a .minisig for older updaters, which is never asked for).
# usage: cdn-release-tests.sh UPDTOOL UPDATER WORK [MAX_AGE]
set -eu
updtool=$1 updater=$2 work=$3 catalog_max_age=${4:-5}
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work" && mkdir -p "$work/packages"
cd "$work"
. "$here/cdn-pair.sh"
refused="The update list failed its signature check."

"$updtool" keygen -p publisher.pub -s publisher.key -W >/dev/null
head -c 3000 /dev/urandom > one.bin
head -c 2000 /dev/urandom > two.bin
"$updtool" pack -o one.upd --file one.bin --name One --id 1 --dest "<INSTALLDIR>data" --type move >/dev/null
"$updtool" pack -o two.upd --file two.bin --name Two --id 2 --dest "<INSTALLDIR>data" --type move >/dev/null

# Release N of FORM, made in stage/FORM/N; put out under /FORM/ with put: the packages first,
# then the signature and the list, each put in place whole, as PUBLISHING.md asks.
stage() {   # stage FORM N PACKAGES...
  form=$1 n=$2
  shift 2
  out=stage/$form/$n
  mkdir -p "$out/packages"
  cp "$@" "$out/packages/"
  "$updtool" catalog "$out/packages" --base-url "http://127.0.0.1:$cache_port/$form/" --content-names "$out/put" \
    -o "$out/put/catalog.txt" >/dev/null
  [ "$form" = separate ] || "$updtool" sign "$out/put/catalog.txt" -s publisher.key --serial "$n" --embed >/dev/null
  "$updtool" sign "$out/put/catalog.txt" -s publisher.key --serial "$n" >/dev/null
}
put() {   # put FORM N
  mkdir -p "origin/root/$1"
  for f in stage/$1/$2/put/*.upd stage/$1/$2/put/catalog.txt.minisig stage/$1/$2/put/catalog.txt; do
    mv "$f" "origin/root/$1/"
  done
}

failed=0
for form in separate embedded; do
  p=$work/player-$form
  mkdir -p "$p/dl" "$p/game"
  cp publisher.pub "$p/game/"
  list() {
    "$updater" --program Cdn --catalog "http://127.0.0.1:$cache_port/$form/catalog.txt" --download "$p/dl/" \
      --install "$p/game/" --store-root "$p/store" --registry-key "Software/MoxCdnRelease$$-$form" \
      --log "$work/$form.log" list >"$p/out.txt" 2>"$p/err.txt"
  }
  stage "$form" 1 one.upd
  stage "$form" 2 one.upd two.upd
  put "$form" 1
  # The cache takes the list of release 1 alone; then release 2 goes out.
  curl -s -o /dev/null "http://127.0.0.1:$cache_port/$form/catalog.txt"
  put "$form" 2

  runs=0 refusals=0 before=0
  deadline=$(($(date +%s) + 60))
  while :; do
    runs=$((runs + 1))
    if list; then
      grep -q "^2	Two	" "$p/out.txt" && break
      grep -q "^1	One	" "$p/out.txt" && before=$((before + 1))
    elif grep -Fq "$refused" "$p/err.txt"; then
      refusals=$((refusals + 1))
    else
      echo "FAIL: $form: run $runs failed otherwise"; cat "$p/err.txt"; failed=1; break
    fi
    [ "$(date +%s)" -lt "$deadline" ] || { echo "FAIL: $form: release 2 not seen within 60 s"; failed=1; break; }
    sleep 0.2
  done
  echo "$form: $runs runs across the release, $refusals refused, $before with release 1 still"
  minisig=$(grep -c "GET /$form/catalog.txt.minisig" cache/access.log || true)
  if [ "$form" = separate ]; then
    [ "$refusals" -ge 1 ] || { echo "FAIL: separate: no run saw the list and its signature apart"; failed=1; }
  else
    [ "$refusals" = 0 ] || { echo "FAIL: embedded: $refusals runs refused"; failed=1; }
    [ "$before" -ge 1 ] || { echo "FAIL: embedded: the cached release 1 was never listed"; failed=1; }
    [ "$minisig" = 0 ] || { echo "FAIL: embedded: the .minisig was asked for $minisig times"; failed=1; }
  fi
done
[ "$failed" = 0 ] && echo "cdn release: the embedded signature never falls apart from its list"
exit "$failed"
