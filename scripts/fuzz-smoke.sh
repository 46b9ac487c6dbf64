#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz", build/fuzz) and runs each for a short while on a
# copy of its seed corpus, all at once. One summary line per target; exits non-zero when a
# target crashes, hangs, leaks or trips a sanitizer, or a build fails.
# KESTROVA_FUZZ_SECONDS sets the run length (default 60).
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
seconds="${KESTROVA_FUZZ_SECONDS:-60}"
build="$root/build/fuzz"
work="$build/smoke"

mkdir -p "$build"
if ! { cmake --preset fuzz >"$build/smoke-configure.log" 2>&1 &&
  cmake --build "$build" -j"$(nproc)" >"$build/smoke-build.log" 2>&1; }; then
  tail -n 40 "$build/smoke-configure.log" "$build/smoke-build.log" 2>/dev/null
  echo "fuzz-smoke: build failed"
  exit 1
fi

# UBSan only reports by default; a report must end the run so it counts as a crash.
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"

rm -rf "$work"
mkdir -p "$work"
targets=()
pids=()
for exe in "$build"/fuzz/fuzz_*; do
  [[ -x "$exe" && -f "$exe" ]] || continue
  name="$(basename "$exe")"
  target="${name#fuzz_}"
  mkdir -p "$work/$target/corpus" "$work/$target/artifacts"
  if [[ -d "fuzz/corpus/$target" ]]; then
    cp -r "fuzz/corpus/$target/." "$work/$target/corpus/"
  fi
  args=(-max_total_time="$seconds" -timeout=10 -print_final_stats=1
    -artifact_prefix="$work/$target/artifacts/")
  [[ -f "fuzz/$target.dict" ]] && args+=(-dict="fuzz/$target.dict")
  # Whole requests reach the 32 KiB header limit and the 16 KiB body limit.
  [[ "$target" == request ]] && args+=(-max_len=40000)
  "$exe" "${args[@]}" "$work/$target/corpus" >"$work/$target/log" 2>&1 &
  pids+=($!)
  targets+=("$target")
done

if ((${#targets[@]} == 0)); then
  echo "fuzz-smoke: no fuzz target was built"
  exit 1
fi

status=0
for i in "${!targets[@]}"; do
  target="${targets[$i]}"
  wait "${pids[$i]}"
  rc=$?
  log="$work/$target/log"
  runs="$(sed -nE 's/^stat::number_of_executed_units: *([0-9]+).*/\1/p' "$log" | tail -1)"
  speed="$(sed -nE 's/^stat::average_exec_per_sec: *([0-9]+).*/\1/p' "$log" | tail -1)"
  cov="$(grep -oE 'cov: [0-9]+' "$log" | tail -1 | cut -d' ' -f2)"
  corpus="$(find "$work/$target/corpus" -type f | wc -l)"
  if ((rc == 0)); then
    verdict="ok"
  else
    verdict="FAILED (exit $rc; log $log, inputs in $work/$target/artifacts)"
    status=1
  fi
  printf 'fuzz_%-8s %10s runs in %ss (%s/s), coverage %s, corpus %s: %s\n' "$target" \
    "${runs:-?}" "$seconds" "${speed:-?}" "${cov:-?}" "$corpus" "$verdict"
  if ((rc != 0)); then
    grep -E 'ERROR|SUMMARY|fuzz_[a-z]+:|runtime error' "$log" | head -n 8
  fi
done
exit "$status"
