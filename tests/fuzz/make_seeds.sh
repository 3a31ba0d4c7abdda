#!/usr/bin/env bash
# The fuzz targets' seeds, each target's in seeds/TARGET, made by the
# archivers themselves (Debian's p7zip-full, ...) from a few files of a few
# bytes: small, so that a short run mutates what matters, and committed, so
# that a run needs none of the archivers. Run again after changing one;
# each section replaces its own folder.
#   tests/fuzz/make_seeds.sh
set -Eeuo pipefail
cd "$(dirname "$0")"
here=$PWD
seeds=$here/seeds
examples=$here/../../examples
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The same bytes whatever the day or the user that made them.
export TZ=UTC LC_ALL=C.UTF-8

# --- The 7z header's target: sevenzip_header -------------------------------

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
	find "$work/many" -exec touch -h -d '2024-01-02 03:04:05 UTC' {} +
	(cd "$work/many" && 7z a -bd -bso0 -ms=on -mhc=off "$out/many.7z" .)
	# Of an empty folder, the signature header alone.
	mkdir -p "$work/nothing"
	(cd "$work/nothing" && 7z a -bd -bso0 "$out/empty.7z" .)
	ls -l "$out"
}

# --- The escapes' target: escape ------------------------------------------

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


# --- The judging's targets: zip_directory, tar_end, archive -----------------

# The sample images, a folder and a file that is no image, at a fixed time.
judging_stage() {
	rm -rf "$work/stage" && mkdir -p "$work/stage/d"
	cp "$examples/gbdk.gb" "$work/stage/a.gb"
	cp "$examples/asm.gb" "$work/stage/d/b.gbc"
	printf 'not an image\n' > "$work/stage/readme.txt"
	touch -d 2024-01-01T00:00:00 "$work/stage" "$work/stage/d" "$work/stage/a.gb" \
		"$work/stage/d/b.gbc" "$work/stage/readme.txt"
}

# A tar of 512-byte blocks (not padded to 10 KiB), owned by no one.
judging_tar() {
	tar -b 1 --sort=name --mtime=2024-01-01 --owner=0 --group=0 "$@"
}

judging_seeds() {
	zd=$here/seeds/zip_directory
	te=$here/seeds/tar_end
	ar=$here/seeds/archive
	rm -rf "$zd" "$te" "$ar"
	mkdir -p "$zd" "$te" "$ar"
	judging_stage
	cd "$work/stage"
	# The files that most seeds hold.
	set -- a.gb d d/b.gbc readme.txt

	# Zips: stored and deflated, with a comment, through a pipe (data
	# descriptors), zip64's records, and one cut in its directory.
	zip -q -X -0 "$work/stored.zip" "$@"
	zip -q -X -9 "$work/deflated.zip" "$@"
	cp "$work/stored.zip" "$work/comment.zip"
	echo "a comment PK" | zip -q -z "$work/comment.zip"
	zip -q -X - a.gb | cat > "$work/pipe.zip"
	zip -q -X -fz "$work/zip64.zip" a.gb
	size=$(wc -c < "$work/stored.zip")
	head -c $((size - 10)) "$work/stored.zip" > "$work/cut.zip"
	for z in stored deflated comment pipe zip64 cut; do
		cp "$work/$z.zip" "$zd/$z.zip"
		cp "$work/$z.zip" "$ar/$z.zip"
	done

	# Tars (-b 1: without the padding to 10 KiB): GNU, pax and ustar, a hard link, a sparse file, and one cut
	# at the block where its last header begins.
	ln d/b.gbc d/link.gb
	truncate -s 8192 sparse.gb
	touch -d 2024-01-01T00:00:00 d d/link.gb sparse.gb
	judging_tar --format=gnu -cf "$te/gnu.tar" "$@" d/link.gb
	judging_tar --format=pax --pax-option=exthdr.name=%d/PaxHeaders/%f,delete=atime,delete=ctime -cf "$te/pax.tar" a.gb d/b.gbc
	judging_tar --format=ustar -cf "$te/ustar.tar" a.gb
	judging_tar --format=gnu -S -cf "$te/sparse.tar" sparse.gb
	head -c 1536 "$te/pax.tar" > "$te/cut.tar"
	rm sparse.gb
	cp "$te/gnu.tar" "$te/cut.tar" "$ar/"

	# The filters over a tar, and 7z archives solid and not.
	gzip -n -9 -c "$te/pax.tar" > "$ar/pax.tar.gz"
	bzip2 -9 -c "$te/pax.tar" > "$ar/pax.tar.bz2"
	xz -c "$te/pax.tar" > "$ar/pax.tar.xz"
	zstd -q -19 -c "$te/pax.tar" > "$ar/pax.tar.zst"
	7z a -bd -y -ms=on "$ar/solid.7z" "$@" > /dev/null
	7z a -bd -y -ms=off -m0=Copy "$ar/copy.7z" "$@" > /dev/null
	7z a -bd -y -ms=off -m0=PPMd "$ar/ppmd.7z" a.gb d/b.gbc > /dev/null
	cd "$here"
}

# --- Hostile inputs, for the archive target ---------------------------------

# Small versions of bench/hostile.cpp's inputs, which no archiver makes: 7z
# headers whose counts claim more than their bytes hold, a 7z archive not
# solid behind a big header, and archives whose first member cannot be
# read. Made by the release build's romtell_hostile, built here.
hostile_seeds() {
	local ar=$here/seeds/archive build=$here/../../build/release
	cmake --preset release -S "$here/../.." -B "$build" >/dev/null
	cmake --build "$build" -j4 --target romtell_hostile >/dev/null
	mkdir -p "$work/hostile"
	"$build/romtell_hostile" "$work/hostile" --seeds
	for f in "$work"/hostile/*; do
		cp "$f" "$ar/hostile-${f##*/}"
	done
}

# --- The cache file's target: cache ----------------------------------------

# Written by the cache's own writer, built by the fuzz preset
# (ROMTELL_FUZZ_BUILD names another build folder).
cache_seeds() {
	local out=$seeds/cache
	local maker=${ROMTELL_FUZZ_BUILD:-$here/../../build/fuzz}/romtell_cache_seeds
	[[ -x $maker ]] || { echo "$maker is missing (cmake --workflow --preset fuzz)"; exit 1; }
	rm -rf "$out"
	mkdir -p "$out"
	"$maker" "$out"
}

# --- Every section's seeds -------------------------------------------------
sevenzip_header
escape
judging_seeds
hostile_seeds
cache_seeds
