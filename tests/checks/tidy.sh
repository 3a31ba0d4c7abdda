#!/usr/bin/env bash
# clang-tidy, with the repo's .clang-tidy, on the programs' sources in src/
# that the Linux build compiles.
#   tests/checks/tidy.sh
# shellcheck source=tests/checks/lib.sh
. "$(dirname "$0")/lib.sh"

step "the compile commands of the test build, configured in build/checks/tidy"
cmake --preset test -B build/checks/tidy >/dev/null

step "clang-tidy on src/, but for what the Linux build does not compile"
# The Windows layer (system_windows.cpp) is built by the windows preset
# alone, with its warnings as errors; clang-tidy here has no headers for it.
mapfile -t sources < <(git ls-files 'src/*.cpp' | while read -r f; do
	if grep -qF "\"file\": \"$PWD/$f\"" build/checks/tidy/compile_commands.json; then echo "$f"; fi
done)
((${#sources[@]} > 1)) || fail "no source of src/ in build/checks/tidy/compile_commands.json"
# A file at a time, one a processor: clang-tidy takes seconds a file.
printf '%s\0' "${sources[@]}" | xargs -0 -n1 -P"$(nproc)" clang-tidy --quiet -p build/checks/tidy
