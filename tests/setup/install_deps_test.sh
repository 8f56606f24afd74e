#!/usr/bin/env bash
# tools/install-deps's command line: --help and --list answer without
# installing anything; an unknown option is a usage error.
set -uo pipefail
deps=$1
fail() { echo "install-deps test: $*" >&2; exit 1; }
help=$("$deps" --help) || fail "--help exited $?"
grep -q '^usage: tools/install-deps \[--ci|--list|--help\]$' <<<"$help" || fail "--help gave: $help"
list=$("$deps" --list) || fail "--list exited $?"
for package in chromium graphviz; do grep -qx "$package" <<<"$list" || fail "--list lacks $package: $list"; done
"$deps" --bogus >/dev/null 2>"${TMPDIR:-/tmp}/install-deps-test.$$"; status=$?
grep -q 'unknown option "--bogus"' "${TMPDIR:-/tmp}/install-deps-test.$$" || fail "--bogus said: $(cat "${TMPDIR:-/tmp}/install-deps-test.$$")"
rm -f "${TMPDIR:-/tmp}/install-deps-test.$$"
[ $status -eq 2 ] || fail "--bogus exited $status, not 2"
echo "install-deps test: passed"
