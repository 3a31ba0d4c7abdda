#!/usr/bin/env bash
# The packages are the same bytes whoever builds them, wherever: built in
# this clone as root, then by an unprivileged user (uid 65534) under umask
# 077 in a second clone at another path, with an empty HOME of its own that
# must stay empty, then from the unpacked source archive with git made
# unrunnable; the checksums of build/packages/SHA256SUMS must agree. The
# second clone is made by git, so it holds the last commit alone: commit
# first.
#   tests/checks/reproducible.sh  (Debian: git util-linux, and the packages' presets' packages)
# shellcheck source=tests/checks/lib.sh
. "$(dirname "$0")/lib.sh"

presets=(tgz deb zip tgz-aarch64 tgz-armhf)

step "the packages, built in this clone"
build_packages "$PWD" source "${presets[@]}"
sums "$PWD"

step "reproducible: a second clone at another path, built by an unprivileged user under umask 077, builds the same bytes"
# The scratch folder stays closed to others but lets them pass through to
# the one folder that belongs to uid 65534: its clone and its own HOME.
chmod 0711 "$scratch"
mkdir -m 0700 "$scratch/nobody"
(umask 077 && git clone -q . "$scratch/nobody/again" && mkdir "$scratch/nobody/home")
chown -R 65534:65534 "$scratch/nobody"
unprivileged() {
	# shellcheck disable=SC2016 # "$@" is the inner bash's
	setpriv --reuid=65534 --regid=65534 --clear-groups env HOME="$scratch/nobody/home" \
		bash -c 'umask 077 && exec "$@"' unprivileged "$@"
	if [[ -n $(ls -A "$scratch/nobody/home") ]]; then
		find "$scratch/nobody/home"
		fail "written into the unprivileged HOME by: $*"
	fi
}
as=unprivileged build_packages "$scratch/nobody/again" source "${presets[@]}"
sums "$scratch/nobody/again"
diff build/packages/SHA256SUMS "$scratch/nobody/again/build/packages/SHA256SUMS" ||
	fail "the second clone's packages differ from this clone's"
echo "identical: $(wc -l <build/packages/SHA256SUMS) files"

step "reproducible: the source archive, unpacked where there is no git, builds the same bytes"
mkdir "$scratch/unpacked"
source_archive=$(basename "$(echo build/packages/romtell-[0-9]*.tar.gz)")
[[ $source_archive =~ ^romtell-[0-9.]+\.tar\.gz$ ]] || fail "no single source archive in build/packages: $source_archive"
tar -xzf "build/packages/$source_archive" -C "$scratch/unpacked"
unpacked=("$scratch"/unpacked/romtell-*)
[[ ! -e ${unpacked[0]}/.git ]] || fail "the source archive holds .git"
# git is made unrunnable for this build alone, in a mount namespace of its own.
nogit() {
	# shellcheck disable=SC2016 # "$@" is the inner sh's
	fresh_home unshare -m sh -c 'mount --bind /dev/null "$(command -v git)" && exec "$@"' nogit "$@"
}
as=nogit build_packages "${unpacked[0]}" "${presets[@]}"
sums "${unpacked[0]}"
grep -v " $source_archive\$" build/packages/SHA256SUMS | diff - "${unpacked[0]}/build/packages/SHA256SUMS" ||
	fail "the packages built from the source archive differ from this clone's"
echo "identical: $(wc -l <"${unpacked[0]}/build/packages/SHA256SUMS") files"
