#!/usr/bin/env bash
# The TGZ's romtell-scan: static, with libarchive inside, reading a zip and
# a 7z that Info-ZIP's zip and 7-Zip made, and every archive of the test
# suite's table (a 7z compressed with zstd among them).
#   tests/checks/scan_tgz.sh
# shellcheck source=tests/checks/lib.sh
. "$(dirname "$0")/lib.sh"

step "the TGZ"
build_packages "$PWD" tgz

step "the TGZ's romtell-scan: static, with libarchive inside, reading a zip and a 7z"
tgz=$(echo build/packages/romtell-*-Linux-x86_64.tar.gz)
mkdir "$scratch/roms"
tar xzf "$tgz" -C "$scratch"
bin=$scratch/$(basename "$tgz" .tar.gz)/bin/romtell-scan
kind=$(file -b "$bin")
echo "romtell-scan: $kind"
[[ $kind == *"statically linked"* ]] || fail "$tgz: romtell-scan is not static"
cp examples/gbdk.gb examples/asm.gb "$scratch/roms"
(cd "$scratch" && zip -qr roms.zip roms && 7z a -bd -bso0 roms.7z roms)
out=$(cd "$scratch" && "$bin" --paths --only gbdk roms.zip roms.7z 2>&1)
[[ $out == $'roms.zip/roms/gbdk.gb\nroms.7z/roms/gbdk.gb' ]] || fail "romtell-scan on a zip and a 7z: '$out'"
echo "$out"

step "the TGZ's romtell-scan on the test suite's archives"
scan_archive_table "$bin"
