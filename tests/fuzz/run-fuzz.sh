#!/usr/bin/env bash
# Runs a libFuzzer target for a bounded time over a fresh corpus seeded from the test
# pictures and the project's own test files.
#   run-fuzz.sh FUZZER SECONDS
# A fixed seed (QUILLET_FUZZ_SEED) keeps runs repeatable: CI retraces what was tried here.
# Fails on any crash, sanitizer report, input slower than 2 s or memory blow-up.
set -uo pipefail
if [ $# -ne 2 ]; then
    echo "usage: $0 FUZZER SECONDS" >&2
    exit 2
fi
fuzzer="$1"
seconds="$2"
repo="$(cd "$(dirname "$0")/../.." && pwd)"
if [ ! -x "$fuzzer" ]; then
    echo "run-fuzz: no fuzzer at $fuzzer" >&2
    exit 2
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/quillet-fuzz-run-XXXXXX")"
trap 'rm -rf "$work"' EXIT
corpus="$work/corpus"
artifacts="$work/artifacts"
mkdir -p "$corpus" "$artifacts"

# Seeds: every regular file of tests/data (the corpus included), under unique names.
seeds=0
for dir in "$repo/tests/data"; do
    while IFS= read -r -d '' file; do
        case "$file" in *.md | *.tsv) continue ;; esac
        seeds=$((seeds + 1))
        cp "$file" "$corpus/seed-$seeds"
    done < <(find "$dir" -type f -print0)
done
echo "run-fuzz: $seeds seed files"

log="$work/fuzz.log"
"$fuzzer" "$corpus" \
    -max_total_time="$seconds" \
    -seed="${QUILLET_FUZZ_SEED:-1}" \
    -timeout=2 \
    -rss_limit_mb=2048 \
    -malloc_limit_mb=2048 \
    -artifact_prefix="$artifacts/" \
    -print_final_stats=1 >"$log" 2>&1
status=$?

runs="$(grep -Eo 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -Eo '[0-9]+$' | tail -1)"
failed=0
if [ "$status" -ne 0 ]; then
    failed=1
fi
# Sanitizers that do not abort still leave their report behind.
if grep -Eq 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:|SUMMARY: ' "$log"; then
    failed=1
fi
if [ -n "$(ls -A "$artifacts")" ]; then
    failed=1
fi

if [ "$failed" -ne 0 ]; then
    # The report and the inputs that caused it, kept where they can be looked at.
    keep="$(mktemp -d "${TMPDIR:-/tmp}/quillet-fuzz-failure-XXXXXX")"
    cp "$log" "$keep/"
    cp -r "$artifacts" "$keep/" 2>/dev/null
    grep -E -A40 'ERROR|runtime error|timeout|out-of-memory|deadly signal' "$log" | head -120 >&2
    echo "run-fuzz: FAILED (exit $status) after ${runs:-?} executions; log and inputs in $keep" >&2
    exit 1
fi
echo "run-fuzz: ${runs:-0} executions in ${seconds} s, no findings"
