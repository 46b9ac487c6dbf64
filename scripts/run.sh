#!/usr/bin/env bash
# Builds the helper for this machine and runs it; with KESTROVA_WINDOWS=1 builds the Windows
# executable and runs it under Wine instead. Builds go to build/run*, apart from the test builds.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
cd "$root"
if [[ "${KESTROVA_WINDOWS:-}" == "1" ]]; then
  cmake -S . -B build/run-windows -DCMAKE_BUILD_TYPE=Release -DKESTROVA_TESTS=OFF \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" >/dev/null
  cmake --build build/run-windows --target kestrova-helper -j"$(nproc)" >/dev/null
  export WINEPREFIX="${WINEPREFIX:-$root/build/run-windows/wineprefix}" WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  exec wine build/run-windows/src/app/kestrova-helper.exe
fi
cmake -S . -B build/run -DCMAKE_BUILD_TYPE=Release -DKESTROVA_TESTS=OFF >/dev/null
cmake --build build/run --target kestrova-helper -j"$(nproc)" >/dev/null
exec build/run/src/app/kestrova-helper
