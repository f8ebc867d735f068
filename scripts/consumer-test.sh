#!/usr/bin/env bash
# Installs a built tree into a temporary prefix and uses it from outside, as a
# TV team would: the programs in tests/consumer/ are built once through
# find_package(Orvex) and once through pkg-config, and run on the installed
# sample; the installed orvex-play must find that sample and libraries by
# itself, and nothing installed may point back into the build tree.
#   bash scripts/consumer-test.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
build=$(cd "${1:-build}" && pwd)
work=$(mktemp -d /tmp/orvex-consumer.XXXXXX)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "consumer test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(find "$prefix" -name 'libdashorvex_kanvi.so' -printf '%h\n' | head -1)
[ -n "$libdir" ] || fail "libdashorvex_kanvi.so not installed"
for header in orvex/orvex.h orvex/eventlistener.h orvex/types/error.h orvex/version.h \
    orvex/wrapper/orvex_wrapper.h; do
  [ -f "$prefix/include/$header" ] || fail "header $header not installed"
done

# A consumer needs only what the public headers use (Boost): nothing the
# libraries link is named by the package files.
if grep -rlE 'PkgConfig::|gstreamer|jsoncpp|libcurl|libxml' "$libdir/cmake" "$libdir/pkgconfig"; then
  fail "the package files above require what only the libraries link"
fi
# Every installed header compiles on its own, warning-free, at strict levels.
while IFS= read -r header; do
  rel=${header#"$prefix/include/"}
  printf '#include "%s"\n' "$rel" | c++ -std=c++17 -x c++ -fsyntax-only \
    -Wall -Wextra -pedantic -Wshadow -Werror -I"$prefix/include" - ||
    fail "header $rel is not clean"
done < <(find "$prefix/include" -name '*.h' | sort)

# Sonames carry the version; run paths are relative to the installed files.
for lib in dashorvex_kanvi orvex-wrapper tracksource_kanvi orvexcore_kanvi orvexplatform_kanvi orvex_kanvi; do
  so=$libdir/lib$lib.so
  [ -L "$so" ] || fail "$so is not a link to a versioned library"
  readelf -d "$so" | grep -q "SONAME.*lib$lib\.so\.[0-9]" || fail "$so has no versioned soname"
done
for elf in "$libdir"/lib*.so "$prefix/bin/orvex-play"; do
  if readelf -d "$elf" | grep -E 'R(UN)?PATH' | grep -qE "$build|$src"; then
    fail "$elf has a run path into the build tree: $(readelf -d "$elf" | grep -E 'R(UN)?PATH')"
  fi
done

export ORVEX_HEADLESS=1 ORVEX_LOG_LEVEL=none
sample=$(find "$prefix" -path '*/orvex/sample/manifest.mpd' | head -1)
[ -n "$sample" ] || fail "the bundled sample is not installed"
uri=file://$sample

# The installed player on its installed sample: the last second of it.
"$prefix/bin/orvex-play" --version | grep -q "^orvex-play 0\." || fail "orvex-play --version"
out=$("$prefix/bin/orvex-play" --headless -q --start 14 2>&1) || fail "installed orvex-play: $out"
[ "$out" = "end of stream" ] || fail "installed orvex-play printed: $out"

echo "== consumer through find_package(Orvex)"
# Without pkg-config: the package must not need it.
cmake -S tests/consumer -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON --no-warn-unused-cli >/dev/null
cmake --build "$work/cmake" -j "$(nproc)" >/dev/null
"$work/cmake/consumer-player" "$uri"
# A clean run on the installed prefix at the default level (warning) logs no
# error but the three reports the player makes at error level on every
# prepare of this sample (one bitstream, the chipset, no subtitle track): the
# installed configuration file and rules are found through the platform's
# resource path, and every line reaches the host's sink.
out=$(env -u ORVEX_LOG_LEVEL "$work/cmake/consumer-player" "$uri" 2>&1 >/dev/null)
if grep -v '^sink: ' <<<"$out" | grep -q .; then fail "log lines bypassed the sink: $out"; fi
if grep -qE '^sink: [DI] ' <<<"$out"; then fail "a line below warning passed the default level: $out"; fi
unexpected=$(grep '^sink: E ' <<<"$out" | grep -vE '> (setting decoder SEAMLESS mode to FALSE|\[TCFactoryProvider\] Chipset is:\[.*\]|not active track 2 let trackrender  EOS)$' || true)
[ -z "$unexpected" ] || fail "a clean run logged errors: $unexpected"
out=$(ORVEX_LOG_LEVEL=info "$work/cmake/consumer-player" "$uri" 2>&1 >/dev/null)
grep -qF "ini_path : $prefix/share/orvex/video_player_ruvion/orvex.ini" <<<"$out" ||
  fail "the installed orvex.ini is not the one read: $(grep ini_path <<<"$out")"
grep -qF "Version : Orvex 0." <<<"$out" || fail "no version from the installed orvex.ini"
"$work/cmake/consumer-host" "$uri"
"$work/cmake/consumer-c" "$uri"

echo "== consumer through pkg-config"
# Only the installed .pc files are visible: none may require another package.
export PKG_CONFIG_LIBDIR=$libdir/pkgconfig
pkg-config --cflags --libs orvex orvex-wrapper >/dev/null || fail "pkg-config needs more than Orvex"
pc_libdir=$(pkg-config --variable=libdir orvex)
# shellcheck disable=SC2046  # the flags are meant to split
c++ -std=c++17 -o "$work/pc-player" tests/consumer/player_main.cpp \
  $(pkg-config --cflags --libs orvex) -Wl,-rpath,"$pc_libdir"
# shellcheck disable=SC2046
c++ -std=c++17 -o "$work/pc-host" tests/consumer/host_main.cpp \
  $(pkg-config --cflags --libs orvex-wrapper) -Wl,-rpath,"$pc_libdir"
"$work/pc-player" "$uri"
"$work/pc-host" "$uri"

echo "== C host through pkg-config orvex-c (gcc -std=c11 -pedantic)"
# shellcheck disable=SC2046
gcc -std=c11 -Wall -Wextra -pedantic -Werror -o "$work/c-host" tests/consumer/c_host.c \
  $(pkg-config --cflags --libs orvex-c) -pthread -Wl,-rpath,"$pc_libdir"
"$work/c-host" "$uri"
# Exactly its orvex_ functions, under the library's version node.
if nm -D --defined-only "$libdir/liborvex-c.so" | grep -vE ' A ORVEX_C_0$| T orvex_[a-z_]+@@ORVEX_C_0$'; then
  fail "liborvex-c.so exports more than its orvex_ functions"
fi
echo "consumer test passed"
