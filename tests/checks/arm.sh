#!/usr/bin/env bash
# The Arm TGZs: each holds its documents and a static romtell and
# romtell-scan for its CPU, which, under qemu, say what they should of the
# examples; romtell-scan gives the records that the x86-64 TGZ's gives on a
# collection of archives and names outside ASCII, byte for byte, and passes
# the test suite's table of archives.
#   tests/checks/arm.sh           (Debian: qemu-user-static file binutils zip p7zip-full xz-utils, and the tgz, tgz-aarch64, tgz-armhf and test presets' packages)
# shellcheck source=tests/checks/lib.sh
. "$(dirname "$0")/lib.sh"

step "the Arm TGZs"
build_packages "$PWD" tgz tgz-aarch64 tgz-armhf

# A collection of every kind the archives' readers differ on: zip, 7z,
# tar.xz and tar.bz2, and a name outside ASCII loose and in each.
step "a collection, and the x86-64 TGZ's records of it"
tgz=$(echo build/packages/romtell-*-Linux-x86_64.tar.gz)
tar xzf "$tgz" -C "$scratch"
x86=$scratch/$(basename "$tgz" .tar.gz)/bin/romtell-scan
collection=$scratch/collection
mkdir -p "$collection/roms/été"
cp examples/gbdk.gb "$collection/roms/été/Pokémon.gb"
cp examples/asm.gb "$collection/roms/テトリス.gb"
(cd "$collection" && zip -qr roms.zip roms && 7z a -bd -bso0 roms.7z roms &&
	tar -cJf roms.tar.xz roms && tar -cjf roms.tar.bz2 roms)
records() {
	(cd "$collection" && "$@" --json --verify --no-progress . 2>&1) || true
}
expected=$(records "$x86")
[[ $(grep -c '"verdict":"GBDK"' <<<"$expected") == 5 ]] || fail "the x86-64 records: $expected"

step "the Arm TGZs: each binary static, for its CPU, and right under qemu on the examples"
# archive suffix : emulator : what file says of the CPU : what readelf -h says of the ABI
for arm in 'aarch64:qemu-aarch64-static:ARM aarch64:' 'armhf:qemu-arm-static:ARM, EABI5:hard-float ABI'; do
	IFS=: read -r arch qemu cpu abi <<<"$arm"
	tgz=$(echo build/packages/romtell-*-Linux-"$arch".tar.gz)
	mkdir -p "$scratch/$arch"
	tar xzf "$tgz" -C "$scratch/$arch"
	top=$scratch/$arch/$(basename "$tgz" .tar.gz)
	for f in bin/romtell bin/romtell-scan share/man/man1/romtell.1.gz share/doc/romtell/README.md share/doc/romtell/LICENSE \
		share/doc/romtell/THIRD-PARTY-NOTICES; do
		[[ -f $top/$f ]] || fail "not in $tgz: $f"
	done
	for bin in "$top/bin/romtell" "$top/bin/romtell-scan"; do
		kind=$(file -b "$bin")
		echo "$arch $(basename "$bin"): $kind"
		[[ $kind == *"$cpu"* && $kind == *"statically linked"* ]] || fail "$tgz: $bin is not a static $cpu executable"
		[[ -z $abi ]] || readelf -h "$bin" | grep -q "$abi" || fail "$tgz: $bin is not $abi"
	done
	bin=$top/bin/romtell
	# No -L: a static binary needs none of the target's libraries. Standard
	# error goes with the output, which must be the one line alone.
	for example in gbdk.gb:GBDK:0 asm.gb:ASM:1; do
		IFS=: read -r image verdict status <<<"$example"
		got=0
		out=$(cd examples && timeout 60 "$qemu" "$bin" "$image" 2>&1) || got=$?
		want=$(printf '%40s -- %s' "$image" "$verdict")
		[[ $out == "$want" && $got == "$status" ]] ||
			fail "$arch on $image: '$out', status $got; wanted '$want', status $status"
		echo "$arch: $out (status $got)"
	done
	step "the $arch TGZ's romtell-scan: the same records as the x86-64 TGZ's, and the test suite's archives"
	got=$(records timeout 120 "$qemu" "$top/bin/romtell-scan")
	diff <(echo "$expected") <(echo "$got") || fail "$arch: romtell-scan's records differ from the x86-64 TGZ's"
	# The suite starts the program it is given: here, qemu with it.
	printf '#!/bin/sh\nexec %s %s "$@"\n' "$qemu" "$top/bin/romtell-scan" >"$scratch/scan-$arch"
	chmod +x "$scratch/scan-$arch"
	scan_archive_table "$scratch/scan-$arch"
done
