#!/usr/bin/env bash
# Builds the Windows executable in Release mode and writes the archive users download:
# dist/kestrova-helper-<version>-windows-x64.zip (stripped executable and LEIA-ME.txt) and its
# .sha256 beside it. The build goes to build/release, apart from the test builds.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh" release
cd "$root"
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
log="$root/build/release-log.txt"
mkdir -p build
if ! { cmake --preset release && cmake --build --preset release && cpack --preset release; } >"$log" 2>&1; then
  tail -n 40 "$log"
  echo "release: failed (whole log in $log)" >&2
  exit 1
fi
grep -E '^CPack: - (package|checksum file): ' "$log"
