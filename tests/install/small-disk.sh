#!/bin/sh
# A small file system for the full-disk tests: small-disk.sh mount|umount DIR. Mounting needs
# root; without it no marker file appears and the tests skip.
dir=$2
case "$1" in
mount)
    umount "$dir" 2>/dev/null
    mkdir -p "$dir"
    if [ "$(id -u)" = 0 ] && mount -t tmpfs -o size=256k,mode=0777 mox-small-disk "$dir" 2>/dev/null; then
        touch "$dir/.small-disk"
    fi
    ;;
umount)
    umount "$dir" 2>/dev/null
    rmdir "$dir" 2>/dev/null
    ;;
esac
exit 0
