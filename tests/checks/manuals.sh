#!/usr/bin/env bash
# The manuals, as each build configures them (the release build's, with and
# without a homepage, the .deb's and the ZIP's), clean under man --warnings
# and mandoc -Tlint, each pointing to the licence where its package has it.
# Configured only, in temporary folders.
#   tests/checks/manuals.sh
# shellcheck source=tests/checks/lib.sh
. "$(dirname "$0")/lib.sh"

step "configure release, deb and zip, and a build that names a homepage"
for preset in release deb zip; do
	cmake --preset "$preset" -B "$scratch/$preset" >/dev/null
done
cmake -S . -B "$scratch/homepage" "$deps" -DBUILD_TESTING=OFF -DROMTELL_HOMEPAGE=https://romtell.invalid/ >/dev/null

step "every manual clean, and REPORTING BUGS where a homepage is named"
lint_manual "$scratch/release/doc/romtell.1"
lint_manual "$scratch/release/doc/romtell-scan.1"
lint_manual "$scratch/homepage/doc/romtell.1"
grep -q 'REPORTING BUGS' "$scratch/homepage/doc/romtell.1" || fail "no REPORTING BUGS with a homepage"
grep -q 'REPORTING BUGS' "$scratch/release/doc/romtell.1" && fail "REPORTING BUGS without a homepage"
lint_manual "$scratch/deb/doc/romtell.1"
lint_manual "$scratch/deb/doc/romtell-scan.1"
lint_manual "$scratch/zip/doc/romtell.1"

step "each manual points to the licence where its package has it"
grep -q '/usr/share/doc/romtell/copyright' "$scratch/deb/doc/romtell.1" || fail "the .deb's manual: no copyright file"
grep -q 'LICENSE.txt' "$scratch/zip/doc/romtell.1" || fail "the ZIP's manual: no LICENSE.txt"
grep -q 'share/doc/romtell/LICENSE' "$scratch/release/doc/romtell.1" || fail "the release manual: no share/doc/romtell/LICENSE"
echo "all clean"
