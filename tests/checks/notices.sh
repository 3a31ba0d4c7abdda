#!/usr/bin/env bash
# Each static build's THIRD-PARTY-NOTICES names what its link maps show, and
# nothing else: the release build's and the Arm TGZs' builds' (romtell and
# romtell-scan), the ZIP's, and a static clang++/libc++ build's, made in a
# temporary folder.
#   tests/checks/notices.sh
# shellcheck source=tests/checks/lib.sh
. "$(dirname "$0")/lib.sh"

step "the release build, the Arm TGZs' and the ZIP's builds, and a static clang++/libc++ build"
cmake --workflow --preset release >/dev/null
for preset in zip release-aarch64 release-armhf; do
	cmake --preset "$preset" >/dev/null
	cmake --build --preset "$preset" >/dev/null
done
cmake -S . -B "$scratch/libcxx-static" "$deps" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DROMTELL_STATIC=ON \
	-DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS=-stdlib=libc++ >/dev/null
cmake --build "$scratch/libcxx-static" >/dev/null

step "notices: each static build's THIRD-PARTY-NOTICES names what its link map shows, and nothing else"
# The files that the maps show, but the programs' own objects and library,
# against the files that the notice lists under its numbered parts; the rules that put a file down to a library
# live in cmake/scripts/WriteNotices.cmake alone, and are not copied here.
linked() {
	sed -nE 's/^LOAD (.*\.o)$/\1/p; /^Archive member included/,/^(Discarded|Allocating|Memory)/s/^([^ (]+\.a)\(.*/\1/p' "$@" |
		grep -v -e 'CMakeFiles/' -e '/libromtell_scan_core\.a$' -e '^libromtell_scan_core\.a$' | sed 's,.*/,,' | sort -u
}
named() {
	sed '/^==> /,$d' "$1" | awk '/^   In .*, from:$/ { inside = 1; next } inside && /^     / { for (i = 1; i <= NF; i++) print $i; next } { inside = 0 }' |
		sort -u
}
for build in build/release build/zip build/release-aarch64 build/release-armhf "$scratch/libcxx-static"; do
	maps=("$build"/doc/romtell*.map) notice=$build/doc/THIRD-PARTY-NOTICES
	shows=$(linked "${maps[@]}") names=$(named "$notice")
	echo "$build (${maps[*]##*/}):" "${names//$'\n'/ }"
	[[ $shows == "$names" ]] || fail "the link maps show: ${shows//$'\n'/ }"
	# Every numbered part says where it went and from which files.
	parts=$(sed '/^==> /,$d' "$notice")
	[[ $(grep -cE '^[0-9]+\. ' <<<"$parts") == $(grep -cE '^   In .*, from:$' <<<"$parts") ]] ||
		fail "$notice: a part without its files"
done
# Each package's build's notice covers romtell-scan's map as well as romtell's.
for build in build/release build/release-aarch64 build/release-armhf build/zip; do
	[[ -f $build/doc/romtell-scan.map ]] || fail "$build has no link map of romtell-scan"
	grep -qE '^   In (.* and )?romtell-scan(\.exe)?, from:$' "$build/doc/THIRD-PARTY-NOTICES" ||
		fail "$build/doc/THIRD-PARTY-NOTICES names nothing in romtell-scan"
done
