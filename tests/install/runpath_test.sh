#!/usr/bin/env bash
# Checks the RUNPATH/RPATH of every ELF binary and shared library under the
# given trees: each entry must be absolute or start with $ORIGIN. An empty
# entry (a leading, trailing or doubled ':') or a relative one makes the loader
# search the working directory or a folder relative to it, so a library planted
# there would be loaded.
# Usage: runpath_test.sh TREE...
set -euo pipefail
bad=0
checked=0
for tree in "$@"; do
  while IFS= read -r -d '' file; do
    head -c 4 "$file" 2>/dev/null | grep -q $'^\x7fELF' || continue
    checked=$((checked + 1))
    while IFS= read -r paths; do
      # Split on ':' keeping empty fields (a trailing ':' included).
      IFS=: read -r -a entries <<<"$paths:"
      [ "${paths: -1}" = ":" ] && entries+=("")
      for entry in "${entries[@]}"; do
        case "$entry" in
          /*|'$ORIGIN'|'$ORIGIN'/*) ;;
          *) echo "runpath: $file: unsafe entry '${entry}' in [$paths]"; bad=1 ;;
        esac
      done
    done < <(readelf -d "$file" 2>/dev/null | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]$/\2/p')
  done < <(find "$tree" -type f \( -perm -u+x -o -name '*.so' -o -name '*.so.*' \) -print0)
done
[ "$checked" -gt 0 ] || { echo "runpath: no ELF file found under $*"; exit 1; }
[ "$bad" -eq 0 ] || exit 1
echo "runpath: $checked ELF files, every entry absolute or \$ORIGIN-relative"
