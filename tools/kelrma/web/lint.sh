#!/usr/bin/env bash
# Lints the editor's page scripts with the eslint of this folder's lock file
# (tools/install-deps installs it). Without it the lint is skipped (exit 77)
# with the reason, unless KEL_REQUIRE_BROWSER_TESTS=1 (CI sets it).
set -u
here=$(cd "$(dirname "$0")" && pwd)
node=$1
if [ ! -f "$here/node_modules/eslint/bin/eslint.js" ]; then
  if [ "${KEL_REQUIRE_BROWSER_TESTS:-0}" = 1 ]; then
    echo "web lint: eslint is not installed in $here/node_modules (run tools/install-deps)" >&2
    exit 1
  fi
  echo "web lint skipped: eslint is not installed in $here/node_modules (run tools/install-deps)"
  exit 77
fi
cd "$here" && exec "$node" node_modules/eslint/bin/eslint.js --max-warnings 0 .
