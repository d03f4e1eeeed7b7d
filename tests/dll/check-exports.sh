#!/bin/sh
# Checks the library's export table: exactly the PromptUpdater names and nothing else.
#   check-exports.sh pe OBJDUMP DLL MACHINE MSVC_LIB   (MACHINE: i386 or x86-64)
#   check-exports.sh elf NM SO
set -eu
kind=$1 tool=$2 lib=$3
fail() { echo "FAIL: $*" >&2; exit 1; }

case $kind in
pe)
  machine=$4 msvc_lib=$5
  dump=$("$tool" -p "$lib")
  echo "$dump" | grep -q "file format pei-$machine" || fail "$lib is not a pei-$machine file"
  names=$(echo "$dump" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^\s*\[ *[0-9]*\] //p' | sort)
  expected=$(printf '%s\n' '?PromptUpdater@@YAXUUDINFO_DLLSAFE@@@Z' '_Z13PromptUpdater14UDINFO_DLLSAFE' | sort)
  [ "$names" = "$expected" ] || fail "exports of $lib are:
$names"
  # A host ships the DLL alone: no DLL of the cross compiler's runtime may be needed.
  if echo "$dump" | grep -Ei 'DLL Name: (libstdc|libgcc|libwinpthread)'; then fail "$lib needs the compiler's runtime DLLs"; fi
  # The MSVC import library names the MSVC export, undecorated further on both machines.
  nm_tool=$(echo "$tool" | sed 's/objdump$/nm/')
  "$nm_tool" "$msvc_lib" | grep -q ' I __imp_?PromptUpdater@@YAXUUDINFO_DLLSAFE@@@Z$' ||
    fail "$msvc_lib does not import ?PromptUpdater@@YAXUUDINFO_DLLSAFE@@@Z"
  ;;
elf)
  names=$("$tool" -D --defined-only "$lib" | awk '{print $NF}')
  [ "$names" = "_Z13PromptUpdater14UDINFO_DLLSAFE" ] || fail "exports of $lib are:
$names"
  undefined=$("$tool" -D --undefined-only "$lib" | grep -c 'PromptUpdater\|UpdateEngine\|RegistryKey\|TUDRecord\|MoxStr' || true)
  [ "$undefined" = 0 ] || fail "$lib needs symbols of its own that it does not carry"
  ;;
*)
  fail "unknown kind $kind"
  ;;
esac
echo "exports of $lib: ok"
