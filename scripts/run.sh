#!/usr/bin/env bash
# Builds the helper for this machine and runs it; with KESTROVA_WINDOWS=1 builds the Windows
# executable and runs it under Wine instead. Builds go to build/run*, apart from the test builds;
# installs only what that needs (scripts/setup.sh run, or windows).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
log="$root/build/run-log.txt"
mkdir -p build
# The build's output goes to the log, and is shown when it fails.
quiet() {
  "$@" >>"$log" 2>&1 || {
    tail -n 40 "$log"
    echo "run: failed (whole log in $log)" >&2
    exit 1
  }
}
: >"$log"
if [[ "${KESTROVA_WINDOWS:-}" == "1" ]]; then
  "$root/scripts/setup.sh" windows
  echo "run: building the Windows executable…"
  quiet cmake -S . -B build/run-windows -DCMAKE_BUILD_TYPE=Release -DKESTROVA_TESTS=OFF \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake"
  quiet cmake --build build/run-windows --target kestrova-helper -j"$(nproc)"
  export WINEPREFIX="${WINEPREFIX:-$root/build/run-windows/wineprefix}" WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  if [[ ! -d "$WINEPREFIX" ]]; then
    echo "run: creating the Wine prefix (about 10 s)…"
    quiet wine wineboot --init
    quiet wineserver --wait
  fi
  exec wine build/run-windows/src/app/kestrova-helper.exe
fi
"$root/scripts/setup.sh" run
echo "run: building…"
quiet cmake -S . -B build/run -DCMAKE_BUILD_TYPE=Release -DKESTROVA_TESTS=OFF
quiet cmake --build build/run --target kestrova-helper -j"$(nproc)"
exec build/run/src/app/kestrova-helper
