#!/usr/bin/env bash
# Lists each layer's includes of our own folders and fails on one that points upwards.
# Layers from the top; folders on one line share a layer and may include each other.
# The public header (include/MoxUpdater/) may be included from every layer and includes none.
set -euo pipefail
cd "$(dirname "$0")/.."

layers=(
  "library"
  "ui"
  "engine"
  "catalog download installer"
  "model chunkfile crypto"
  "MoxDepot"
  "platform"
)

declare -A rank
for i in "${!layers[@]}"; do
  for dir in ${layers[$i]}; do rank[$dir]=$i; done
done

verbose=0
[ "${1:-}" = "-v" ] && verbose=1
bad=0
for i in "${!layers[@]}"; do
  for dir in ${layers[$i]}; do
    [ -d "$dir" ] || continue
    used=$(grep -rhoE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[^"/]+/' "$dir" \
             --include='*.h' --include='*.cpp' --include='*.inc' --include='*.c' 2>/dev/null |
           sed -E 's/.*"([^"/]+)\/$/\1/' | sort -u || true)
    [ $verbose = 1 ] && echo "$dir: $(echo $used)"
    for target in $used; do
      [ "$target" = "MoxUpdater" ] && continue   # the public header
      if [ -z "${rank[$target]+x}" ]; then
        echo "layers: $dir includes $target/, which is no layer"; bad=1; continue
      fi
      if [ "${rank[$target]}" -lt "$i" ]; then
        grep -rnE '#[[:space:]]*include[[:space:]]+"'"$target"'/' "$dir" | sed "s/^/layers: upward include: /"
        bad=1
      fi
    done
  done
done
if grep -rqE '#[[:space:]]*include[[:space:]]+"' include/; then
  echo "layers: the public header includes one of ours"; bad=1
fi
[ $bad = 0 ] && echo "layers: every include points downwards"
exit $bad
