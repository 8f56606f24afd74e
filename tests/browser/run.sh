#!/usr/bin/env bash
# Runs the browser tests when what they need is there: playwright-core in
# node_modules (tools/install-deps runs `npm ci` here) and a Chromium (on PATH,
# or KEL_CHROMIUM). Without them the tests are skipped (exit 77) with the
# reason, unless KEL_REQUIRE_BROWSER_TESTS=1 (CI sets it), which makes the
# lack a failure.
set -u
here=$(cd "$(dirname "$0")" && pwd)
node=$1
shift
missing=
[ -f "$here/node_modules/playwright-core/package.json" ] ||
  missing="playwright-core is not installed in $here/node_modules (run tools/install-deps)"
if [ -z "$missing" ] && [ -z "${KEL_CHROMIUM:-}" ] && ! command -v chromium >/dev/null 2>&1; then
  missing="no chromium on PATH and KEL_CHROMIUM is not set (run tools/install-deps)"
fi
# A node older than playwright-core's engines (installed under another Node.js)
# is the set-up's fault, said as such: tools/install-deps refuses it.
if [ -z "$missing" ]; then
  missing=$("$node" -e '
    const need = require(process.argv[1]).engines?.node || "";
    const m = /^>=\s*(\d+)/.exec(need);
    if (m && Number(process.versions.node.split(".")[0]) < Number(m[1]))
      console.log(`Node.js ${process.version} is older than playwright-core needs (${need}): run tools/install-deps`);
  ' "$here/node_modules/playwright-core/package.json" 2>&1)
fi
if [ -n "$missing" ]; then
  if [ "${KEL_REQUIRE_BROWSER_TESTS:-0}" = 1 ]; then
    echo "browser tests: $missing" >&2
    exit 1
  fi
  echo "browser tests skipped: $missing"
  exit 77
fi
exec "$node" --test --test-reporter=spec "$@"
