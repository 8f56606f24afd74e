#!/usr/bin/env bash
# Installs the build into a temporary prefix, builds and installs an
# out-of-tree shader framework against it with find_package(KelRmaManager),
# and checks that the installed kelrma sees the new kind.
# Usage: install_test.sh BUILD_DIR CONSUMER_SOURCE_DIR CMAKE [cmake args for the consumer...]
set -euo pipefail
build=$1 consumer=$2 cmake=$3
shift 3
unset KEL_ROOTS
work=$(mktemp -d "${TMPDIR:-/tmp}/kelrma-install-XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

fail() { echo "install test: $*" >&2; exit 1; }

"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "install failed"; }

for file in lib/libKelPlatform.so lib/libKelRmaManager.so bin/kelrma bin/kelrma-info \
            include/kelrma/platform/KelFeatureModeler.h include/kelrma/catalog/KelRmaInterfaces.h \
            include/kelrma/catalog/KelKeySetKelRmaCatalog.h include/kelrma/manager/KelRmaShaderManager.h \
            share/kelrma/feat/KelRmaCatalog.feat lib/cmake/KelRmaManager/KelRmaManagerConfig.cmake \
            lib/cmake/KelRmaManager/KelRmaManagerTargets.cmake lib/pkgconfig/kelrma.pc; do
  [ -e "$prefix/$file" ] || fail "missing $file"
done
ls "$prefix"/lib/kelrma/lib*.so >/dev/null 2>&1 || fail "no framework in lib/kelrma"
bash "$(dirname "$0")/runpath_test.sh" "$prefix/bin" "$prefix/lib" || fail "unsafe RUNPATH in the install tree"
# Implementation headers stay in the source tree.
source=$(cd "$(dirname "$0")/../.." && pwd)
leaked=$(cd "$prefix/include/kelrma" && find . -name '*.h' | grep -v -x -F -f <(cd "$source/platform/include/kelrma" && find . -name '*.h'; cd "$source/KelRmaManager/include/kelrma" && find . -name '*.h') || true)
[ -z "$leaked" ] || fail "private headers installed: $leaked"

"$cmake" -S "$consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_INSTALL_PREFIX="$prefix" "$@" \
  >"$work/consumer.log" 2>&1 || { cat "$work/consumer.log"; fail "configuring the consumer failed"; }
"$cmake" --build "$work/consumer" >>"$work/consumer.log" 2>&1 || { cat "$work/consumer.log"; fail "building the consumer failed"; }
"$cmake" --install "$work/consumer" >>"$work/consumer.log" 2>&1 || { cat "$work/consumer.log"; fail "installing the consumer failed"; }

kelrma=$prefix/bin/kelrma
# The check of the installation loads every framework of it, the consumer's included.
info=$("$prefix/bin/kelrma-info") || { echo "$info"; fail "installed kelrma-info failed"; }
grep -q '^  KelInstallProbeShaders$' <<<"$info" || { echo "$info"; fail "kelrma-info does not load KelInstallProbeShaders"; }
kinds=$("$kelrma" kinds) || fail "installed kelrma kinds failed"
echo "$kinds"
grep -E '^KelInstallProbe +Install probe +KelRmaColor +material +1 +KelInstallProbeShaders$' <<<"$kinds" >/dev/null \
  || fail "the installed kelrma does not list KelInstallProbe"

# The new kind works end to end in a document of the installed tree.
doc=$work/probe.kel
"$kelrma" new "$doc"
"$kelrma" add-material "$doc" Probe --shader KelInstallProbe
"$kelrma" set "$doc" Probe tint 1,0.5,0,1
"$kelrma" show "$doc" | grep -E 'tint +Tint +KelRmaColor +1,0.5,0,1$' >/dev/null || fail "show does not give the tint set"
# The demo finds its root in the prefix.
"$kelrma" demo >"$work/demo.log" 2>&1 || { cat "$work/demo.log"; fail "installed kelrma demo failed"; }

if command -v pkg-config >/dev/null; then
  flags=$(PKG_CONFIG_PATH=$prefix/lib/pkgconfig pkg-config --cflags --libs kelrma)
  include=$(tr ' ' '\n' <<<"$flags" | sed -n 's/^-I//p' | head -1)
  [ -f "$include/platform/KelFeatureModeler.h" ] || fail "pkg-config's include folder has no platform/KelFeatureModeler.h: $flags"
  grep -q -- '-lKelRmaManager' <<<"$flags" || fail "pkg-config does not link KelRmaManager: $flags"
fi
echo "install test: passed"
