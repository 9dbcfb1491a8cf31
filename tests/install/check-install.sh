#!/usr/bin/env bash
# Checks Logvane as an installed library, the way a host's developer meets it:
#   - `cmake --install` into a temporary prefix puts the expected files there;
#   - the examples (and the README's embedding snippet) build against it once
#     through find_package(logvane) and once through pkg-config, and run;
#   - added with add_subdirectory, only the libraries come along, and they work;
#   - the installed command runs;
#   - `cpack -G DEB` makes a .deb that lists the same files under /usr, and
#     its extracted tree builds the snippet through its own logvane.pc.
# Usage: tests/install/check-install.sh [BUILD_DIR]   (default ./build, already built)
# LOGVANE_CHECK_DEB=0 skips the .deb.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
jobs="${LOGVANE_JOBS:-2}"
tmp="$(mktemp -d "${TMPDIR:-/tmp}/logvane-install-XXXXXX")"
trap 'rm -rf "$tmp"' EXIT

fail() { echo "check-install: $*" >&2; exit 1; }
step() { echo "-- $*"; }

step "install into $tmp/prefix"
cmake --install "$build" --prefix "$tmp/prefix" > "$tmp/install.log"
prefix="$tmp/prefix"
pc="$(find "$prefix" -name logvane.pc -path '*/pkgconfig/*' | head -n 1)"
[ -n "$pc" ] || fail "no logvane.pc installed"
libdir="$(dirname "$(dirname "$pc")")"
for f in include/logvane/embed.h include/logvane/ilogvane.h include/logvane/constants.h include/logvane/result.h \
         include/tessel/host.h include/tessel/tessel.h include/tessel/plugin_metadata.h \
         bin/logvane share/man/man1/logvane.1 share/bash-completion/completions/logvane \
         share/doc/logvane/examples/logvane-recorder.service share/doc/logvane/LICENSE; do
  [ -e "$prefix/$f" ] || fail "missing $f"
done
for f in liblogvane_plugin.a liblogvane_host.a liblogvane.so cmake/logvane/logvaneConfig.cmake \
         cmake/logvane/logvaneConfigVersion.cmake cmake/logvane/logvaneTargets.cmake; do
  [ -e "$libdir/$f" ] || fail "missing ${libdir#"$prefix"/}/$f"
done
# Nothing of the engine's own headers leaks into the public include folder.
extra="$(find "$prefix/include" -type f | grep -v -e '/include/logvane/' -e '/include/tessel/' || true)"
[ -z "$extra" ] || fail "unexpected headers: $extra"

# The README's snippet, as shown, with a main that calls it on a fresh folder.
snippet="$tmp/readme_snippet.cpp"
awk '/^## Embedding/ {inside = 1} inside && /^```cpp$/ {code = 1; next} code && /^```$/ {exit} code {print}' \
  "$root/README.md" > "$snippet"
[ -s "$snippet" ] || fail "no cpp block under '## Embedding' in README.md"
cat >> "$snippet" <<'CPP'

#include <cstdio>
int main(int argc, char** argv) {
  if (argc != 2) return 2;
  uint8_t record[94] = {1, 2, 3};
  int status = RecordOne(argv[1], record);
  std::printf("README snippet: %d\n", status);
  return status;
}
CPP

run_examples() {  # build folder, report folder prefix
  "$1/minimal_host" "$2-minimal"
  "$1/threaded_host" "$2-threaded" 4 2000
  "$1/load_plugin" "$libdir/liblogvane.so" "$2-loaded"
  "$1/readme_snippet" "$2-readme"
  # Each wrote its own folder; the readme's record is the one it added.
  [ "$(stat -c %s "$2-readme/05/00000001_events.dat")" = $((12 + 94)) ] || fail "README snippet wrote no event"
}

step "examples through find_package(logvane)"
cmake -S "$root/examples" -B "$tmp/ex-cmake" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release \
  -DLOGVANE_README_SNIPPET="$snippet" > "$tmp/ex-cmake.log" || { cat "$tmp/ex-cmake.log"; fail "configure"; }
cmake --build "$tmp/ex-cmake" -j"$jobs" > "$tmp/ex-cmake-build.log" || { cat "$tmp/ex-cmake-build.log"; fail "build"; }
run_examples "$tmp/ex-cmake" "$tmp/cmake"

step "examples through pkg-config"
PKG_CONFIG_PATH="$libdir/pkgconfig" cmake -S "$root/examples" -B "$tmp/ex-pc" -DLOGVANE_EXAMPLES_PKGCONFIG=ON \
  -DCMAKE_BUILD_TYPE=Release -DLOGVANE_README_SNIPPET="$snippet" > "$tmp/ex-pc.log" \
  || { cat "$tmp/ex-pc.log"; fail "configure"; }
cmake --build "$tmp/ex-pc" -j"$jobs" > "$tmp/ex-pc-build.log" || { cat "$tmp/ex-pc-build.log"; fail "build"; }
run_examples "$tmp/ex-pc" "$tmp/pc"

step "add_subdirectory: the libraries only"
cmake -S "$root/examples" -B "$tmp/ex-sub" -DLOGVANE_SOURCE_DIR="$root" > "$tmp/ex-sub.log" \
  || { cat "$tmp/ex-sub.log"; fail "configure"; }
cmake --build "$tmp/ex-sub" --target help > "$tmp/ex-sub-targets"
grep -q '^\.\.\. minimal_host$' "$tmp/ex-sub-targets" || fail "no example target under add_subdirectory"
grep -q '^\.\.\. logvane_plugin$' "$tmp/ex-sub-targets" || fail "no plug-in target under add_subdirectory"
if grep -E '^\.\.\. (test_|logvane_cli$|append_bench$|install$)' "$tmp/ex-sub-targets"; then
  fail "tests, tools, benchmarks or install rules came along with add_subdirectory"
fi
cmake --build "$tmp/ex-sub" -j"$jobs" --target minimal_host load_plugin > "$tmp/ex-sub-build.log" \
  || { cat "$tmp/ex-sub-build.log"; fail "build"; }
"$tmp/ex-sub/minimal_host" "$tmp/sub-minimal" > /dev/null
"$tmp/ex-sub/load_plugin" "$tmp/ex-sub/logvane/liblogvane.so" "$tmp/sub-loaded" > /dev/null

step "the installed command"
"$prefix/bin/logvane" --folder "$tmp/cli" add 2 --record-size 4 --hex 01020304 > /dev/null
[ "$("$prefix/bin/logvane" --folder "$tmp/cli" events 2 -n 1)" = "0200000100000000 01020304" ] \
  || fail "logvane events gave $("$prefix/bin/logvane" --folder "$tmp/cli" events 2 -n 1)"

if [ "${LOGVANE_CHECK_DEB:-1}" != 0 ]; then
  step "cpack -G DEB"
  (cd "$build" && cpack -G DEB -B "$tmp/deb" > "$tmp/cpack.log") || { cat "$tmp/cpack.log"; fail "cpack"; }
  deb="$(find "$tmp/deb" -maxdepth 1 -name 'logvane_*.deb' | head -n 1)"
  [ -n "$deb" ] || fail "cpack made no logvane_*.deb"
  dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's|^\./||' > "$tmp/deb-files"
  for f in usr/bin/logvane usr/lib/liblogvane.so usr/lib/liblogvane_plugin.a usr/lib/liblogvane_host.a \
           usr/lib/pkgconfig/logvane.pc usr/lib/cmake/logvane/logvaneConfig.cmake usr/include/logvane/embed.h \
           usr/include/tessel/host.h usr/share/man/man1/logvane.1 usr/share/bash-completion/completions/logvane \
           usr/share/doc/logvane/examples/logvane-recorder.service \
           usr/lib/systemd/system/logvane-watch.service usr/lib/systemd/system/logvane-ship.service \
           usr/share/doc/logvane/examples/watch.conf.example usr/share/doc/logvane/examples/ship.conf.example \
           usr/share/doc/logvane/contrib.md; do
    grep -qx "$f" "$tmp/deb-files" || fail "the .deb lacks $f"
  done
  for page in "$root"/docs/*.md; do
    grep -qx "usr/share/doc/logvane/$(basename "$page")" "$tmp/deb-files" || fail "the .deb lacks docs/$(basename "$page")"
  done
  dpkg-deb -f "$deb" Package Version Architecture Depends
  # The package's own logvane.pc names its own files wherever they lie.
  dpkg-deb -x "$deb" "$tmp/deb-root"
  export PKG_CONFIG_PATH="$tmp/deb-root/usr/lib/pkgconfig"
  # shellcheck disable=SC2046
  c++ -std=c++20 -o "$tmp/deb-snippet" "$snippet" $(pkg-config --cflags --libs logvane)
  "$tmp/deb-snippet" "$tmp/deb-readme" > /dev/null
  [ "$(pkg-config --variable=plugin logvane)" -ef "$tmp/deb-root/usr/lib/liblogvane.so" ] \
    || fail "logvane.pc's plugin is $(pkg-config --variable=plugin logvane)"

  step "the service units, as the .deb installs them"
  "$root/tests/install/check-units.sh" "$tmp/deb-root"
fi

echo "check-install: the installed package, its examples and its .deb are sound"
