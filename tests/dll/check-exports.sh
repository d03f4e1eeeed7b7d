#!/bin/sh
# Checks the library's export table: the PromptUpdater names, the three CheckForUpdates, nothing else.
#   check-exports.sh pe OBJDUMP DLL MACHINE MSVC_LIB VERSION STRIPPED
#   (MACHINE: i386 or x86-64; STRIPPED: yes when the build splits off its debug information)
#   check-exports.sh elf NM SO
set -eu
kind=$1 tool=$2 lib=$3
fail() { echo "FAIL: $*" >&2; exit 1; }

case $kind in
pe)
  machine=$4 msvc_lib=$5 version=$6 stripped=$7
  dump=$("$tool" -p "$lib")
  echo "$dump" | grep -q "file format pei-$machine" || fail "$lib is not a pei-$machine file"
  names=$(echo "$dump" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^\s*\[ *[0-9]*\] //p' | sort)
  expected=$(printf '%s\n' '?PromptUpdater@@YAXUUDINFO_DLLSAFE@@@Z' '_Z13PromptUpdater14UDINFO_DLLSAFE' \
    PromptUpdater CheckForUpdates CheckForUpdatesWithReason CheckForUpdatesAsync | sort)
  [ "$names" = "$expected" ] || fail "exports of $lib are:
$names"
  # A host ships the DLL alone: no DLL of the cross compiler's runtime may be needed.
  if echo "$dump" | grep -Ei 'DLL Name: (libstdc|libgcc|libwinpthread)'; then fail "$lib needs the compiler's runtime DLLs"; fi
  # Stripped, the debug information beside it.
  if [ "$stripped" = yes ]; then
    "$tool" -h "$lib" | grep -q '\.debug_info' && fail "$lib still carries its debug information"
    "$tool" -h "$lib" | grep -q '\.gnu_debuglink' || fail "$lib names no debug file"
    [ -s "$lib.debug" ] || fail "no $lib.debug"
  fi
  # Version information: the project's version as file and product version.
  strings_tool=$(echo "$tool" | sed 's/objdump$/strings/')
  res=$("$strings_tool" -el "$lib")
  for key in FileVersion ProductVersion ProductName; do
    echo "$res" | grep -qx "$key" || fail "$lib has no $key"
  done
  [ "$(echo "$res" | grep -cx "$version")" -ge 2 ] || fail "$lib does not carry version $version"
  # The MSVC import library: the MSVC name undecorated, the C names as the machine's C decorates them.
  nm_tool=$(echo "$tool" | sed 's/objdump$/nm/')
  imports=$("$nm_tool" "$msvc_lib")
  u=""; [ "$machine" = i386 ] && u="_"
  for name in '?PromptUpdater@@YAXUUDINFO_DLLSAFE@@@Z' "${u}PromptUpdater" "${u}CheckForUpdates" "${u}CheckForUpdatesWithReason" "${u}CheckForUpdatesAsync"; do
    echo "$imports" | grep -qF " I __imp_$name" || fail "$msvc_lib does not import $name"
  done
  ;;
elf)
  names=$("$tool" -D --defined-only "$lib" | awk '{print $NF}' | sort)
  expected=$(printf '%s\n' _Z13PromptUpdater14UDINFO_DLLSAFE PromptUpdater CheckForUpdates CheckForUpdatesWithReason \
    CheckForUpdatesAsync | sort)
  [ "$names" = "$expected" ] || fail "exports of $lib are:
$names"
  undefined=$("$tool" -D --undefined-only "$lib" | grep -c 'PromptUpdater\|UpdateEngine\|RegistryKey\|TUDRecord\|MoxStr' || true)
  [ "$undefined" = 0 ] || fail "$lib needs symbols of its own that it does not carry"
  ;;
*)
  fail "unknown kind $kind"
  ;;
esac
echo "exports of $lib: ok"
