#!/usr/bin/env bash
# Builds every configuration and runs every test: the Linux build (unit, integration, load and
# end-to-end), the unit tests as Windows executables under Wine with the executable's file
# details and the release archive (scripts/release.sh, run by a test), the unit, integration and
# load tests under ASan+UBSan and under TSan, the benchmarks' build, and a short run of every
# fuzz target. Ends with "N passed, M failed".
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
"$root/scripts/setup.sh" test || { echo "setup failed"; exit 1; }

jobs="$(nproc)"
passed=0
failed=0
status=0
logs="$root/build/test-logs"
mkdir -p "$logs"

# Runs ctest in a build folder and adds its counts to the totals.
run_ctest() {
  local name="$1" dir="$2"
  shift 2
  echo "== $name"
  ctest --test-dir "$dir" --output-on-failure -j"$jobs" "$@" 2>&1 | tee "$logs/$name.log"
  local line
  line="$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$logs/$name.log" | tail -1)"
  if [[ -z "$line" ]]; then
    echo "$name: ctest ran no test"
    failed=$((failed + 1))
    status=1
    return
  fi
  local bad total
  bad="$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")"
  total="$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")"
  passed=$((passed + total - bad))
  failed=$((failed + bad))
  ((bad == 0)) || status=1
}

build() {
  local preset="$1"
  shift
  echo "== build $preset"
  if ! { cmake --preset "$preset" "$@" >"$logs/configure-$preset.log" 2>&1 &&
    cmake --build "build/$preset" -j"$jobs" >"$logs/build-$preset.log" 2>&1; }; then
    tail -n 60 "$logs/configure-$preset.log" "$logs/build-$preset.log"
    echo "build of $preset failed"
    failed=$((failed + 1))
    status=1
    return 1
  fi
}

if [[ -f tests/e2e/package.json ]]; then
  echo "== npm install (tests/e2e)"
  (cd tests/e2e && npm ci --no-audit --no-fund --loglevel=error) || { echo "npm install failed"; exit 1; }
fi

export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX="$root/build/windows/wineprefix"

# Wine processes started at once on a prefix that does not exist yet race in creating it, so
# the prefix is made, and its server gone, before the tests run side by side.
make_wine_prefix() {
  [[ -d "$WINEPREFIX" ]] || echo "== creating the Wine prefix (about 10 s)"
  wine wineboot --init >"$logs/wineboot.log" 2>&1 && wineserver --wait
}

if build windows; then
  if make_wine_prefix; then
    run_ctest windows-unit build/windows
  else
    tail -n 20 "$logs/wineboot.log"
    echo "the Wine prefix could not be made"
    failed=$((failed + 1))
    status=1
  fi
fi
WINEPREFIX="$root/build/windows/wineprefix" wineserver -k 2>/dev/null || true

if build native; then
  run_ctest native build/native
fi
if build asan; then
  run_ctest asan build/asan -LE e2e
fi
if build tsan; then
  TSAN_OPTIONS="halt_on_error=1" run_ctest tsan build/tsan -LE e2e
fi

# The benchmarks are run by hand, so their build is checked here, where a change that breaks
# them shows; it counts as one test.
if build bench; then
  echo "bench: builds"
  passed=$((passed + 1))
fi

# A short run of each libFuzzer target; each counts as one test.
echo "== fuzz (${KESTROVA_FUZZ_SECONDS:-60} s a target)"
"$root/scripts/fuzz-smoke.sh" 2>&1 | tee "$logs/fuzz.log"
fuzz_ok="$(grep -cE '^fuzz_.*: ok$' "$logs/fuzz.log")"
fuzz_bad="$(grep -cE '^fuzz_.*: FAILED|fuzz-smoke: ' "$logs/fuzz.log")"
passed=$((passed + fuzz_ok))
failed=$((failed + fuzz_bad))
((fuzz_bad == 0 && fuzz_ok > 0)) || status=1

echo
echo "$passed passed, $failed failed"
exit "$status"
