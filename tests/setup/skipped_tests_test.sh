#!/usr/bin/env bash
# tools/skipped-tests over a ctest log of four tests: two GoogleTest skips
# with one reason, a script's skip (which ctest logs as passed), and a passed
# test whose output mentions skipping: one line per reason, in order.
set -euo pipefail
summary=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/kelrma-skipped-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/Testing/Temporary"
gtest_skip() {
  printf '%s\n' "$1/9 Testing: $2" "$1/9 Test: $2" 'Output:' '------' "[ RUN      ] $2" \
    "/src/t.cpp:45: Skipped" "no corpus at /x" "[  SKIPPED ] $2 (0 ms)" '<end of output>' \
    'Test Pass Reason:' 'Skip regular expression found in output. Regex=[\[  SKIPPED \]]' "\"$2\" end time: now"
}
{
  gtest_skip 1 Corpus.One
  printf '%s\n' '2/9 Test: browser.edit' 'Output:' 'browser tests skipped: no chromium on PATH' \
    '<end of output>' 'Test Passed.' '"browser.edit" end time: now'
  printf '%s\n' '3/9 Test: node.report' 'Output:' 'ℹ skipped 0' 'Skipped tests: none' '<end of output>' \
    'Test Passed.' '"node.report" end time: now'
  gtest_skip 4 Corpus.Two
} >"$work/Testing/Temporary/LastTest.log"
expected='2 tests skipped: no corpus at /x (Corpus.One, Corpus.Two)
1 test skipped: no chromium on PATH (browser.edit)'
got=$(bash "$summary" "$work")
[ "$got" = "$expected" ] || { printf 'expected:\n%s\ngot:\n%s\n' "$expected" "$got"; exit 1; }
# No log (ctest did not run): nothing to say.
[ -z "$(bash "$summary" "$work/none")" ] || exit 1
echo "skipped tests: passed"
