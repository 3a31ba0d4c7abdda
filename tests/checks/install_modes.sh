#!/usr/bin/env bash
# The release build installed under umask 077: every file and romtell's own
# folder readable by all, and every document in place.
#   tests/checks/install_modes.sh
# shellcheck source=tests/checks/lib.sh
. "$(dirname "$0")/lib.sh"

step "the release build"
cmake --workflow --preset release >/dev/null

step "install, under umask 077: the files and romtell's folder readable by all"
(umask 077 && cmake --install build/release --prefix "$scratch/prefix" --strip >/dev/null)
modes=$(cd "$scratch/prefix" && stat -c '%a %n' bin/romtell bin/romtell-scan share/doc/romtell share/doc/romtell/* share/man/man1/*)
echo "$modes"
[[ $(grep -cvE '^(755 (bin/romtell|bin/romtell-scan|share/doc/romtell)|644 share/.*)$' <<<"$modes") == 0 ]] ||
	fail "installed with the wrong modes"
for f in bin/romtell bin/romtell-scan share/man/man1/romtell.1.gz share/man/man1/romtell-scan.1.gz \
	share/doc/romtell/README.md share/doc/romtell/LICENSE share/doc/romtell/THIRD-PARTY-NOTICES; do
	[[ -f $scratch/prefix/$f ]] || fail "not installed: $f"
done
