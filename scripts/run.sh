#!/usr/bin/env bash
# Builds the helper for this machine and runs it; with KESTROVA_WINDOWS=1 builds the Windows
# executable and runs it under Wine instead.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
cd "$root"
if [[ "${KESTROVA_WINDOWS:-}" == "1" ]]; then
  cmake --preset windows -DKESTROVA_TESTS=OFF >/dev/null
  cmake --build build/windows --target kestrova-helper -j"$(nproc)" >/dev/null
  export WINEPREFIX="${WINEPREFIX:-$root/build/wineprefix}" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  exec wine build/windows/src/app/kestrova-helper.exe
fi
cmake --preset native -DKESTROVA_TESTS=OFF >/dev/null
cmake --build build/native --target kestrova-helper -j"$(nproc)" >/dev/null
exec build/native/src/app/kestrova-helper
