#!/usr/bin/env bash
# The fuzz targets' seeds, each target's in seeds/TARGET, made by the
# archivers themselves (Debian's p7zip-full, ...) from a few files of a few
# bytes: small, so that a short run mutates what matters, and committed, so
# that a run needs none of the archivers. Run again after changing one;
# each section replaces its own folder.
#   tests/fuzz/make_seeds.sh
set -Eeuo pipefail
cd "$(dirname "$0")"
seeds=$PWD/seeds
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A folder of files to archive, their times fixed, in $work/files.
files() {
	rm -rf "$work/files"
	mkdir -p "$work/files/sub"
	printf 'GB image, or so it says\n' >"$work/files/a.gb"
	printf 'another one, another one, another one\n' >"$work/files/b.gbc"
	printf 'x' >"$work/files/sub/c.gb"
	: >"$work/files/empty.gb"
	find "$work/files" -exec touch -h -d '2024-01-02 03:04:05 UTC' {} +
}

# 7z archives of every header layout the reader meets: solid and not,
# plain and encoded headers, LZMA, LZMA2, PPMd and copy, an encrypted
# header, an empty archive, and many files in one folder.
sevenzip_header() {
	local out=$seeds/sevenzip_header
	command -v 7z >/dev/null || { echo "7z is missing (apt-get install p7zip-full)"; exit 1; }
	rm -rf "$out"
	mkdir -p "$out"
	files
	seven() {
		local name=$1
		shift
		(cd "$work/files" && 7z a -bd -bso0 "$@" "$out/$name.7z" .)
	}
	seven solid -ms=on
	seven not_solid -ms=off
	seven plain_header -ms=on -mhc=off
	seven not_solid_plain_header -ms=off -mhc=off
	seven lzma -m0=lzma -ms=on
	seven ppmd -m0=ppmd -ms=on
	seven copy -m0=copy -mhc=off
	seven bcj_lzma2 -mf=BCJ -ms=on
	seven encrypted_header -mhe=on -pseed
	seven encrypted_files -pseed -mhc=off
	(cd "$work/files" && 7z a -bd -bso0 "$out/one_file.7z" a.gb)
	mkdir -p "$work/many"
	for i in $(seq 1 40); do printf '%s' "$i" >"$work/many/$i.gb"; done
	(cd "$work/many" && 7z a -bd -bso0 -ms=on -mhc=off "$out/many.7z" .)
	# Of an empty folder, the signature header alone.
	mkdir -p "$work/nothing"
	(cd "$work/nothing" && 7z a -bd -bso0 "$out/empty.7z" .)
	ls -l "$out"
}

# Names as an archive's member may carry them: plain, with a terminal's
# escape, C1 controls, DEL and C0, bytes that are not UTF-8, UTF-8 beyond
# ASCII, and what JSON escapes.
escape() {
	local out=$seeds/escape
	rm -rf "$out"
	mkdir -p "$out"
	printf 'roms/a/b.gb' >"$out/plain"
	printf 'red\033[31m.gb' >"$out/escape"
	printf 'csi\xc2\x9b2J\xc2\x80' >"$out/c1"
	printf 'del\x7f\n\t.gb' >"$out/del-newline"
	printf 'bad\xff\xfe\xc2' >"$out/not-utf8"
	printf '\xc3\xa9t\xc3\xa9\xc2\xa0\xe2\x80\xae.gb' >"$out/utf8"
	printf 'q"\\/\x01' >"$out/json-specials"
	ls -l "$out"
}

escape
sevenzip_header
