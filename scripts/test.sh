#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the release build, the
# sanitizer build, the tests labelled concurrent under ThreadSanitizer (building only what they
# run), each fuzz target for a short while, and the Windows build (x64, with the ARM64 compile)
# with its tests.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s)
jobs=$(nproc)

bash scripts/install-deps.sh

for preset in release asan; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs" --timeout 600
done

echo "== tsan (tests labelled concurrent)"
tsan_start=$(date +%s)
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs" --target concurrent_tests
ctest --preset tsan -L concurrent -j "$jobs" --timeout 600
echo "tsan build and tests: $(( $(date +%s) - tsan_start )) s"

echo "== fuzz"
cmake --preset fuzz >/dev/null
# The fuzz build lists its targets and their seed corpora.
mapfile -t fuzzers < build/fuzz/fuzzers.txt
names=()
for entry in "${fuzzers[@]}"; do names+=("${entry%% *}"); done
cmake --build --preset fuzz -j "$jobs" --target "${names[@]}"
for entry in "${fuzzers[@]}"; do
  f="${entry%% *}"
  corpus="${entry#* }"
  work=$(mktemp -d)
  cp -r "$corpus"/. "$work"/
  ./build/fuzz/bin/"$f" -max_total_time="${FUZZ_SECONDS:-20}" -print_final_stats=0 "$work" 2>&1 | tail -n 2
  rm -rf "$work"
done

echo "== windows"
windows_start=$(date +%s)
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
ctest --preset windows -j "$jobs" --timeout 600
echo "What the Windows tests could not check under Wine, and why:"
bash tests/windows/cases.sh skipped build/windows/wine-results
echo "windows build and tests: $(( $(date +%s) - windows_start )) s"

echo "all tests passed in $(( $(date +%s) - start )) s"
