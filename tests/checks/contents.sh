#!/usr/bin/env bash
# What the packages hold: entries owned by no builder (0/0 in the TGZs and
# the .deb, no uid or gid in the ZIP), the documents of each archive (the
# ZIP's with CR LF), and no placeholder contact anywhere.
#   tests/checks/contents.sh
# shellcheck source=tests/checks/lib.sh
. "$(dirname "$0")/lib.sh"

step "the packages: tgz tgz-aarch64 tgz-armhf deb zip"
build_packages "$PWD" tgz tgz-aarch64 tgz-armhf deb zip
tgzs=(build/packages/romtell-*-Linux-*.tar.gz)
debs=(build/packages/romtell_*.deb)
zips=(build/packages/romtell-*.zip)
((${#tgzs[@]} == 3 && ${#debs[@]} == 1 && ${#zips[@]} == 1)) ||
	fail "wanted three TGZs, one .deb and one ZIP in build/packages: ${tgzs[*]} ${debs[*]} ${zips[*]}"

step "packages owned by no builder: the TGZ's and the .deb's entries 0/0, the ZIP without uid or gid"
for tgz in "${tgzs[@]}"; do
	owners=$(tar --numeric-owner -tvzf "$tgz" | awk '{print $2}' | sort -u)
	[[ $owners == 0/0 ]] || fail "$tgz owners: $owners"
done
owners=$(dpkg-deb --fsys-tarfile "${debs[0]}" | tar --numeric-owner -tvf - | awk '{print $2}' | sort -u)
[[ $owners == 0/0 ]] || fail ".deb owners: $owners"
if zipinfo -v "${zips[0]}" | grep -E 'Unix UID|0x7875|0x7855'; then
	fail "the ZIP carries a uid or gid"
fi

step "documents in the archives"
for tgz in "${tgzs[@]}"; do
	listing=$(tar tzf "$tgz")
	for f in README.md LICENSE THIRD-PARTY-NOTICES romtell.1.gz; do
		grep -E "/$f\$" <<<"$listing" || fail "not in $tgz: $f"
	done
done
listing=$(unzip -Z1 "${zips[0]}")
for f in romtell.exe romtell-scan.exe README.txt LICENSE.txt THIRD-PARTY-NOTICES.txt romtell.txt romtell-scan.txt; do
	grep -qx "$f" <<<"$listing" || fail "not in the ZIP: $f"
done
unzip -p "${zips[0]}" LICENSE.txt | head -1 | grep -q $'\r$' || fail "LICENSE.txt in the ZIP lacks CR LF"

step "no placeholder contact shipped"
mkdir "$scratch/shipped"
for tgz in "${tgzs[@]}"; do tar xzf "$tgz" -C "$scratch/shipped"; done
dpkg-deb -R "${debs[0]}" "$scratch/shipped/deb"
unzip -q "${zips[0]}" -d "$scratch/shipped/zip"
if grep -rlE 'example\.(org|com|net)' "$scratch/shipped"; then
	fail "a package names an example domain"
fi
echo "none"
