#!/usr/bin/env bash
# Builds the Windows executable in Release mode and writes the archive users download:
# dist/kestrova-helper-<version>-windows-x64.zip (stripped executable and LEIA-ME.txt) and its
# .sha256 beside it. The build goes to build/release, apart from the test builds.
# With KESTROVA_SIGN_PFX (a .pfx file) and KESTROVA_SIGN_PASSWORD (its password, empty for
# none) the executable is signed with Authenticode before it is packed, time-stamped by the
# RFC 3161 server at KESTROVA_SIGN_TIMESTAMP_URL when that is set (release/sign.sh).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

if [[ -z "${KESTROVA_SIGN_PFX:-}" ]]; then
  echo "release: unsigned: KESTROVA_SIGN_PFX not set"
else
  # Found wrong now rather than after the build.
  if [[ ! -r "$KESTROVA_SIGN_PFX" ]]; then
    echo "release: KESTROVA_SIGN_PFX: cannot read $KESTROVA_SIGN_PFX" >&2
    exit 1
  fi
  if [[ -z "${KESTROVA_SIGN_PASSWORD+set}" ]]; then
    echo "release: KESTROVA_SIGN_PASSWORD not set (set it empty for a .pfx without a password)" >&2
    exit 1
  fi
fi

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
grep -E '^(release: signed |CPack: - (package|checksum file): )' "$log"
