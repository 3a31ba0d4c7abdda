#!/usr/bin/env bash
# The packages are the same bytes whoever builds them, wherever: built in
# this clone, then rebuilt once from the unpacked source archive at another
# path, by an unprivileged user (uid 65534) under umask 077, with git made
# unrunnable and an empty HOME of its own that must stay empty; the
# checksums of build/packages/SHA256SUMS must agree. The rebuild is on a
# tmpfs. The source archive holds the last commit alone: commit first.
# Needs root (another user, a tmpfs, and a mount namespace to hide git in).
#   tests/checks/reproducible.sh
# shellcheck source=tests/checks/lib.sh
. "$(dirname "$0")/lib.sh"

presets=(tgz deb zip tgz-aarch64 tgz-armhf)
step "the packages, built in this clone"
build_packages "$PWD" source "${presets[@]}"
sums "$PWD"

step "the source archive, unpacked at another path by an unprivileged user under umask 077"
sources=()
for f in build/packages/romtell-[0-9]*.tar.gz; do
	if [[ ${f##*/} =~ ^romtell-[0-9.]+\.tar\.gz$ ]]; then sources+=("$f"); fi
done
((${#sources[@]} == 1)) || fail "no single source archive in build/packages: ${sources[*]}"
source_archive=${sources[0]##*/}
chmod 0711 "$scratch"
# On a tmpfs of its own, whatever file system holds the clone: what a
# package says of its files must not depend on the file system that held
# them (a folder's size, the order a folder lists in).
mkdir "$scratch/nobody"
mount -t tmpfs -o mode=0700 romtell-reproducible "$scratch/nobody"
check_cleanup() {
	umount -l "$scratch/nobody"
}
mkdir -m 0700 "$scratch/nobody/home"
cp "build/packages/$source_archive" "$scratch/nobody/"
chown -R 65534:65534 "$scratch/nobody"
# An unprivileged user with a HOME that must stay empty, under umask 077,
# where git cannot be run.
unprivileged() {
	# shellcheck disable=SC2016 # expanded by the shell it starts
	unshare -m sh -c 'mount --bind /dev/null "$(command -v git)" && exec "$@"' nogit \
		setpriv --reuid=65534 --regid=65534 --clear-groups env HOME="$scratch/nobody/home" \
		bash -c 'umask 077 && exec "$@"' unprivileged "$@"
	if [[ -n $(ls -A "$scratch/nobody/home") ]]; then
		find "$scratch/nobody/home"
		fail "written into the unprivileged HOME by: $*"
	fi
}
unprivileged tar -xzf "$scratch/nobody/$source_archive" -C "$scratch/nobody"
unpacked=("$scratch"/nobody/romtell-*/)
[[ -d ${unpacked[0]} && ! -e ${unpacked[0]}/.git ]] || fail "the source archive holds no tree, or holds .git"

step "the unpacked source archive, so built, gives the same bytes"
as=unprivileged build_packages "${unpacked[0]}" "${presets[@]}"
sums "${unpacked[0]}"
grep -v " $source_archive\$" build/packages/SHA256SUMS | diff - "${unpacked[0]}/build/packages/SHA256SUMS" ||
	fail "the packages built from the source archive differ from this clone's"
echo "identical: $(wc -l <"${unpacked[0]}/build/packages/SHA256SUMS") files"
