#!/usr/bin/env bash
# The README's Quick start, as a new user pastes it, as root, in the clone:
# each command line of its block run as it stands, with an empty HOME (and
# apt-get told to upgrade nothing already installed). The
# first builds the release programs and runs them on the examples, the
# second passes the test suite; the check also wants the lines that the
# README says each ends with.
#   tests/checks/quickstart.sh
# shellcheck source=tests/checks/lib.sh
. "$(dirname "$0")/lib.sh"

step "the Quick start block of README.md"
mapfile -t commands < <(awk -v lang=sh -v want='debian_packages\.sh release' -v first=1 -f tests/readme_blocks.awk README.md |
	grep -vE '^(%%|#|[[:space:]]*$)')
printf '%s\n' "${commands[@]}"
((${#commands[@]} == 2)) || fail "wanted two command lines in the Quick start block, found ${#commands[@]}"
[[ ${commands[1]} == *"debian_packages.sh test"* ]] || fail "the second command does not install the test packages"

((EUID == 0)) || fail "run it as root, as the Quick start says"
# apt-get as the README's reader runs it, but never upgrading what the
# machine has installed: a CI run must not change its own tools midway.
mkdir "$scratch/bin"
printf '#!/bin/sh\nexec %s -o APT::Get::Upgrade=false "$@"\n' "$(command -v apt-get)" >"$scratch/bin/apt-get"
chmod +x "$scratch/bin/apt-get"
export PATH=$scratch/bin:$PATH

step "the first command: what the build needs, the release build, both programs on the examples"
fresh_home bash -c "${commands[0]}" 2>&1 | tee "$scratch/first" || fail "the first command failed"
want=$(printf '%40s -- %s\n' examples/gbdk.gb GBDK examples/asm.gb ASM examples/gbdk.gb GBDK)
[[ $(tail -n 3 "$scratch/first") == "$want" ]] || fail "the first command's last lines are not romtell's and romtell-scan's on the examples:" "$want"

step "the second command: what the tests need, and the test suite"
fresh_home bash -c "${commands[1]}" 2>&1 | tee "$scratch/second" || fail "the second command failed"
grep -q '^100% tests passed' "$scratch/second" || fail "ctest did not say 100% tests passed"
