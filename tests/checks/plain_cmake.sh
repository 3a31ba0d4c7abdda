#!/usr/bin/env bash
# The build as distributions do it, with no preset, in temporary folders:
# Debian's flags, the tests and a DESTDIR install; with tests off, nothing
# looks for GoogleTest and CMAKE_INSTALL_DOCDIR is where the docs go; a
# compiler that cannot link statically still builds release, dynamically,
# and says so.
#   tests/checks/plain_cmake.sh
# shellcheck source=tests/checks/lib.sh
. "$(dirname "$0")/lib.sh"

step "plain CMake, as distributions build: no preset, their flags, tests, DESTDIR"
cmake -S . -B "$scratch/distro" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
	-DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
	-DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build "$scratch/distro"
# The whole log where a case fails; its last lines where all pass.
# The fault table is the test build's (these flags change no system call),
# and so are the documents' checks.
if ! ctest --test-dir "$scratch/distro" --output-on-failure \
	-E 'SortFaults|recipes\.sort_killed|docs_|presets\.hosts' >"$scratch/distro.log" 2>&1; then
	cat "$scratch/distro.log"
	fail "a test failed in the plain CMake build"
fi
tail -3 "$scratch/distro.log"
DESTDIR=$scratch/staging cmake --install "$scratch/distro" >/dev/null
[[ -x $scratch/staging/usr/bin/romtell && -x $scratch/staging/usr/bin/romtell-scan ]] ||
	{ find "$scratch/staging"; fail "DESTDIR install: romtell or romtell-scan missing from usr/bin"; }

step "tests off: nothing looks for GoogleTest, and the docs go to CMAKE_INSTALL_DOCDIR"
cmake -S . -B "$scratch/notests" "$deps" -DBUILD_TESTING=OFF -DCMAKE_INSTALL_DOCDIR=share/doc/romtell-1.0 >/dev/null
if grep -E '^(GTest_DIR|GTEST_|FETCHCONTENT_)' "$scratch/notests/CMakeCache.txt"; then
	fail "a build without tests looked for GoogleTest"
fi
cmake --build "$scratch/notests" >/dev/null
cmake --install "$scratch/notests" --prefix "$scratch/docdir" >/dev/null
[[ -f $scratch/docdir/share/doc/romtell-1.0/README.md && ! -e $scratch/docdir/share/doc/romtell ]] ||
	{ find "$scratch/docdir"; fail "the docs are not in CMAKE_INSTALL_DOCDIR"; }

step "a compiler that cannot link statically: release still builds, dynamically, and says so"
cat >"$scratch/no-static-c++" <<'SCRIPT'
#!/bin/sh
for a; do [ "$a" = -static ] && { echo "cannot find -lc" >&2; exit 1; }; done
exec g++ "$@"
SCRIPT
chmod +x "$scratch/no-static-c++"
cmake -S . -B "$scratch/nostatic" "$deps" -DCMAKE_BUILD_TYPE=Release -DROMTELL_STATIC=ON -DBUILD_TESTING=OFF \
	-DCMAKE_CXX_COMPILER="$scratch/no-static-c++" >"$scratch/nostatic.log"
grep 'linked dynamically' "$scratch/nostatic.log" ||
	{ cat "$scratch/nostatic.log"; fail "configure did not say that romtell is linked dynamically"; }
cmake --build "$scratch/nostatic" >/dev/null
"$scratch/nostatic/romtell" examples/gbdk.gb
