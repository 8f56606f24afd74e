#!/bin/sh
# Concurrent writers on one document: N processes each make M edits (each
# edit a material of its own) while a reader shows the document over and
# over. Every edit must be in the document afterwards and every reading must
# succeed. Prints "N×M edits, L lost"; fails when L is not 0.
#
#   kelrma_concurrency.sh KELRMA [N] [M]
set -u
kelrma=$1
n=${2:-8}
m=${3:-25}
dir=$(mktemp -d "${TMPDIR:-/tmp}/kelrma-concurrency-XXXXXX") || exit 1
trap 'rm -rf "$dir"' EXIT
doc=$dir/scene.kel
"$kelrma" new "$doc" || exit 1

writer() {
  j=1
  while [ "$j" -le "$m" ]; do
    "$kelrma" add-material --wait 60 "$doc" "P$1-$j" --shader KelSamplePlastic >/dev/null 2>>"$dir/writes" || echo "P$1-$j failed" >>"$dir/failures"
    j=$((j + 1))
  done
}

writers=
i=1
while [ "$i" -le "$n" ]; do
  writer "$i" &
  writers="$writers $!"
  i=$((i + 1))
done
# A reader meanwhile: every snapshot it reads must be a whole document.
(
  while [ ! -e "$dir/done" ]; do
    "$kelrma" show "$doc" >/dev/null 2>>"$dir/reads" || echo "a reading failed" >>"$dir/failures"
  done
) &
reader=$!
for writer in $writers; do wait "$writer"; done
touch "$dir/done"
wait "$reader"

present=$("$kelrma" show "$doc" | grep -c '^material "P[0-9]*-[0-9]*"')
lost=$((n * m - present))
echo "${n}×${m} edits, ${lost} lost"
if [ -s "$dir/failures" ]; then
  sort "$dir/failures" | uniq -c | head -5
  cat "$dir/reads" "$dir/writes" | head -5
  exit 1
fi
[ "$lost" -eq 0 ] && [ -z "$(ls -A "$dir" | grep -v -e '^scene.kel$' -e '^done$' -e '^reads$' -e '^writes$')" ]
