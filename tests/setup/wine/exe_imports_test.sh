#!/usr/bin/env bash
# The exe must be self-contained: only system DLLs, no MinGW runtime.
set -euo pipefail
exe=$1
dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
echo "$dlls"
[[ -n "$dlls" ]] || { echo "no imports read from $exe"; exit 1; }
if grep -E 'libstdc|libgcc|libwinpthread|libssp|^lib' <<<"$dlls"; then
  echo "FAIL: MinGW runtime DLL imported"
  exit 1
fi
