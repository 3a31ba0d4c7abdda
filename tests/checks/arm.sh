#!/usr/bin/env bash
# The Arm TGZs: each holds a static romtell and romtell-scan for its CPU,
# which, under qemu, say what they should of the examples; romtell-scan
# gives the records that the x86-64 TGZ's gives on a collection of archives
# and names outside ASCII, byte for byte. (Their documents are checked with
# every package's by contents.sh; the suite's archive cases run under qemu
# in the linux-aarch64 and linux-armhf test builds.)
#   tests/checks/arm.sh
# shellcheck source=tests/checks/lib.sh
. "$(dirname "$0")/lib.sh"

step "the Arm TGZs"
build_packages "$PWD" tgz tgz-aarch64 tgz-armhf

step "a collection, and the x86-64 TGZ's records of it"
tgz=$(echo build/packages/romtell-*-Linux-x86_64.tar.gz)
tar xzf "$tgz" -C "$scratch"
x86=$scratch/$(basename "$tgz" .tar.gz)/bin/romtell-scan
make_collection "$scratch/collection"
expected=$(collection_records "$scratch/collection" "$x86")

step "the Arm TGZs: each binary static, for its CPU, and right under qemu on the examples"
# archive suffix : emulator : what file says of the CPU : what readelf -h says of the ABI
for arm in 'aarch64:qemu-aarch64-static:ARM aarch64:' 'armhf:qemu-arm-static:ARM, EABI5:hard-float ABI'; do
	IFS=: read -r arch qemu cpu abi <<<"$arm"
	tgz=$(echo build/packages/romtell-*-Linux-"$arch".tar.gz)
	mkdir -p "$scratch/$arch"
	tar xzf "$tgz" -C "$scratch/$arch"
	top=$scratch/$arch/$(basename "$tgz" .tar.gz)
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
	step "the $arch TGZ's romtell-scan: the same records as the x86-64 TGZ's"
	got=$(collection_records "$scratch/collection" timeout 120 "$qemu" "$top/bin/romtell-scan")
	diff <(echo "$expected") <(echo "$got") || fail "$arch: romtell-scan's records differ from the x86-64 TGZ's"
done
