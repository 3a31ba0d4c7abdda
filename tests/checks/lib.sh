# shellcheck shell=bash
# Sourced by every check in tests/checks/, first thing (the Debian packages
# each needs: tests/debian_packages.sh tests/checks/NAME.sh): it goes to the top
# of the clone, stops at the first command that fails, and gives the check
# a temporary folder, $scratch, that is removed however it ends. A check
# touches nothing else outside the clone's build/. `step` names what comes
# next; when a command fails, the check says which command, in which step,
# before it stops.
set -Eeuo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
check=$(basename "$0" .sh)
current="starting"
step() {
	current=$*
	printf '\n=== %s: %s\n' "$check" "$*"
}
# A check's own verdict, with what it found.
fail() {
	printf '%s\n' "$@"
	exit 1
}
trap 'echo "=== $check: failed, line $LINENO: $BASH_COMMAND"' ERR

scratch=$(mktemp -d)
# For a build made without a preset: the folder where the presets build
# the libraries taken from Debian's source packages, so that a clone builds
# them once.
# shellcheck disable=SC2034 # for the checks that source this file
deps=-DROMTELL_DEPS_DIR=$PWD/build/deps
# Where ROMTELL_DEPS_CACHE names a folder (CI does, on its machine), a
# clone's build/deps leads there, so that every clone on the machine finds
# the libraries built once: link_deps DIR [COMMAND-PREFIX...] makes the
# link in the clone DIR, as the user that the words before run as.
link_deps() {
	local dir=$1
	shift
	if [[ -n ${ROMTELL_DEPS_CACHE:-} && ! -e $dir/build/deps ]]; then
		mkdir -p "$ROMTELL_DEPS_CACHE"
		"$@" mkdir -p "$dir/build"
		"$@" ln -s "$ROMTELL_DEPS_CACHE" "$dir/build/deps"
	fi
}
link_deps "$PWD"
mkdir "$scratch/home"
# A check that starts something that outlives a failing command (wine's
# server) defines check_cleanup to end it.
cleanup() {
	local status=$?
	((status == 0)) || echo "=== $check: FAILED in step \"$current\" (status $status)"
	if declare -F check_cleanup >/dev/null; then check_cleanup || true; fi
	chmod -R u+rwx "$scratch" 2>/dev/null || true
	rm -rf "$scratch"
}
trap cleanup EXIT

# Runs a command with a fresh, empty HOME, and fails if anything appeared in
# it; else its status is the command's, wherever it is called from (set -e
# does not hold on the left of a || or in a pipeline).
fresh_home() {
	local status=0
	HOME=$scratch/home "$@" || status=$?
	if [[ -n $(ls -A "$scratch/home") ]]; then
		find "$scratch/home"
		fail "written into HOME by: $*"
	fi
	return "$status"
}

# A manual that neither man nor mandoc has anything to say about.
lint_manual() {
	local warnings
	warnings=$(man --warnings -l "$1" 2>&1 >/dev/null)
	[[ -z $warnings ]] || fail "$1: $warnings"
	mandoc -Tlint -W all "$1"
}

# The packages of the tree DIR, built by the workflow presets named, each
# run through $as (by default with the empty HOME): build_packages DIR
# PRESET... A workflow that has run before only packs again, to the same
# bytes.
as=fresh_home
build_packages() {
	local dir=$1 preset
	shift
	link_deps "$dir" $as
	for preset; do (cd "$dir" && $as cmake --workflow --preset "$preset" >/dev/null); done
}
# The checksums of all the packages of DIR and of the programs they hold,
# in DIR/build/packages/SHA256SUMS.
sums() {
	(cd "$1/build/packages" && sha256sum romtell*.tar.gz romtell*.deb romtell*.zip >SHA256SUMS &&
		sha256sum ../tgz/romtell ../tgz/romtell-scan ../deb/romtell ../deb/romtell-scan \
			../release-aarch64/romtell ../release-aarch64/romtell-scan \
			../release-armhf/romtell ../release-armhf/romtell-scan >>SHA256SUMS)
}

# The test suite's table of archives (every format and method it makes, a
# 7z compressed with zstd among them) run on the romtell-scan named, which a
# package holds: scan_archive_table PROGRAM. Builds the test preset where
# it is not built yet.
scan_archive_table() {
	cmake --preset test >/dev/null
	cmake --build --preset test >/dev/null
	TMPDIR=$scratch ROMTELL_SCAN_PROGRAM=$1 build/test/romtell_scan_tests \
		--gtest_filter='Table/ScanArchive.*:Scan.SevenZipNotSolidReadApart' --gtest_brief=1
}

# A collection of every kind the archives' readers differ on, made in DIR:
# zip, 7z, tar.xz and tar.bz2, and names outside ASCII loose and in each.
# make_collection DIR
make_collection() {
	mkdir -p "$1/roms/été"
	cp examples/gbdk.gb "$1/roms/été/Pokémon.gb"
	cp examples/asm.gb "$1/roms/テトリス.gb"
	(cd "$1" && zip -qr roms.zip roms && 7z a -bd -bso0 roms.7z roms &&
		tar -cJf roms.tar.xz roms && tar -cjf roms.tar.bz2 roms)
	# A DAT of each format, by SHA-1 alone: one image as the XML names it,
	# one renamed, a game none is; the text DAT names the first again.
	local gbdk asm
	gbdk=$(sha1sum <examples/gbdk.gb | cut -c1-40)
	asm=$(sha1sum <examples/asm.gb | cut -c1-40)
	cat >"$1/set.dat" <<-DAT
		<?xml version="1.0"?>
		<datafile>
		<header><name>Nintendo - Game Boy</name></header>
		<game name="Pokémon (Japan)"><rom name="Pokémon.gb" size="$(wc -c <examples/gbdk.gb)" sha1="$gbdk"/></game>
		<game name="テトリス (Japan)"><rom name="Tetris (Japan).gb" size="$(wc -c <examples/asm.gb)" sha1="$asm" status="verified"/></game>
		<game name="Gone (Europe)"><rom name="Gone (Europe).gb" size="32768" crc="01234567"/></game>
		</datafile>
	DAT
	cat >"$1/set.txt" <<-DAT
		clrmamepro ( name "Homebrew" )
		game ( name "Pokémon" rom ( name "Pokémon.gb" size $(wc -c <examples/gbdk.gb) sha1 $gbdk ) )
		game ( name "Lost" rom ( name "lost.gb" size 16 crc 89abcdef ) )
	DAT
}
# What the romtell-scan that COMMAND... starts writes of the collection in
# DIR, with --json and --verify (so nettle's and zlib's sums too), then with
# its DATs (expat's and the text reader's), and its standard error:
# collection_records DIR COMMAND...
collection_records() {
	local dir=$1 records
	shift
	records=$(cd "$dir" && "$@" --json --verify --no-progress . 2>&1) || true
	# The image in each of the four archives, and loose.
	# (Said on standard error: the caller takes standard output.)
	[[ $(grep -c '"verdict":"GBDK"' <<<"$records") == 5 ]] || {
		echo "$* on the collection: $records" >&2
		return 1
	}
	echo "$records"
	# Named by both DATs, as lines and as JSON, the missing ROMs after
	# (lines that end in CR LF on Windows).
	records=$(cd "$dir" && {
		"$@" --dat set.dat --dat set.txt --missing --no-progress . 2>&1
		"$@" --dat set.dat --dat set.txt --missing --json --no-progress . 2>&1
	}) || true
	[[ $(grep -c 'renamed: Tetris (Japan).gb' <<<"$records") == 5 &&
		$(grep -c '^missing: ' <<<"$records") == 2 ]] || {
		echo "$* on the collection with DATs: $records" >&2
		return 1
	}
	echo "$records"
}
