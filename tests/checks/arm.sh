#!/usr/bin/env bash
# The Arm TGZs: each holds its documents and a static romtell for its CPU,
# which, under qemu, says what it should of the examples.
#   tests/checks/arm.sh           (Debian: qemu-user-static file binutils, and the tgz-aarch64 and tgz-armhf presets' packages)
# shellcheck source=tests/checks/lib.sh
. "$(dirname "$0")/lib.sh"

step "the Arm TGZs"
build_packages "$PWD" tgz-aarch64 tgz-armhf

step "the Arm TGZs: each binary static, for its CPU, and right under qemu on the examples"
# archive suffix : emulator : what file says of the CPU : what readelf -h says of the ABI
for arm in 'aarch64:qemu-aarch64-static:ARM aarch64:' 'armhf:qemu-arm-static:ARM, EABI5:hard-float ABI'; do
	IFS=: read -r arch qemu cpu abi <<<"$arm"
	tgz=$(echo build/packages/romtell-*-Linux-"$arch".tar.gz)
	mkdir -p "$scratch/$arch"
	tar xzf "$tgz" -C "$scratch/$arch"
	top=$scratch/$arch/$(basename "$tgz" .tar.gz)
	for f in bin/romtell share/man/man1/romtell.1.gz share/doc/romtell/README.md share/doc/romtell/LICENSE \
		share/doc/romtell/THIRD-PARTY-NOTICES; do
		[[ -f $top/$f ]] || fail "not in $tgz: $f"
	done
	bin=$top/bin/romtell
	kind=$(file -b "$bin")
	echo "$arch: $kind"
	[[ $kind == *"$cpu"* && $kind == *"statically linked"* ]] || fail "$tgz: not a static $cpu executable"
	[[ -z $abi ]] || readelf -h "$bin" | grep -q "$abi" || fail "$tgz: not $abi"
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
done
