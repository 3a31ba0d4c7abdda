#!/usr/bin/env bash
# The .deb as Debian sees it: nothing for lintian --pedantic to say, its
# programs running, Depends: naming no libarchive13 (libarchive 3.7 is
# linked in: Debian 12's reads less), its manuals and documents
# in place. Unpacked, never installed; lintian works in the temporary
# folder.
#   tests/checks/deb.sh
# shellcheck source=tests/checks/lib.sh
. "$(dirname "$0")/lib.sh"

step "the .deb"
build_packages "$PWD" deb
deb=(build/packages/romtell_*.deb)
((${#deb[@]} == 1)) || fail "wanted one .deb in build/packages: ${deb[*]}"

step "the .deb as Debian sees it"
mkdir "$scratch/lintian"
# Silent on standard output, and ended well. Its standard error only says,
# as root, that root should not run it, unless something went wrong: shown
# with the report when the step fails.
if ! report=$(TMPDIR=$scratch/lintian lintian --pedantic --info --display-experimental "${deb[0]}" \
	2>"$scratch/lintian.err") || [[ -n $report ]]; then
	echo "$report"
	cat "$scratch/lintian.err"
	fail "lintian has something to say about ${deb[0]}"
fi
dpkg-deb -I "${deb[0]}"
dpkg-deb -x "${deb[0]}" "$scratch/deb"
"$scratch/deb/usr/bin/romtell" examples/gbdk.gb
"$scratch/deb/usr/bin/romtell-scan" examples
! dpkg-deb -f "${deb[0]}" Depends | grep -q 'libarchive' || fail "the .deb depends on the system's libarchive"
man -l "$scratch/deb/usr/share/man/man1/romtell.1.gz" | head -3
man -l "$scratch/deb/usr/share/man/man1/romtell-scan.1.gz" | head -3
for f in copyright changelog.gz README.md; do
	[[ -f $scratch/deb/usr/share/doc/romtell/$f ]] || fail "not in the .deb: $f"
done

