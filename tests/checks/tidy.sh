#!/usr/bin/env bash
# clang-tidy, with the repo's .clang-tidy, on the programs' sources in src/.
#   tests/checks/tidy.sh          (Debian: clang-tidy, and the test preset's packages)
# shellcheck source=tests/checks/lib.sh
. "$(dirname "$0")/lib.sh"

step "the compile commands of the test build, configured in build/checks/tidy"
cmake --preset test -B build/checks/tidy >/dev/null
# libarchive's headers, where the build makes them (cmake/DebianLibarchive.cmake).
if cmake --build build/checks/tidy --target help | grep romtell_libarchive_build >/dev/null; then
	cmake --build build/checks/tidy -j2 --target romtell_libarchive_build >/dev/null
fi

step "clang-tidy on src/"
mapfile -t sources < <(git ls-files 'src/*.cpp')
clang-tidy --quiet -p build/checks/tidy "${sources[@]}"
