#!/bin/sh
# The shell sorting recipe of doc/recipes.md, killed while it copies an
# image to another file system, leaves no part of an image under a final
# name: what is in sorted/ under an image's name holds the image's bytes,
# whole.
#
#   sort_recipe_kill.sh doc/recipes.md PROGRAM
#
# Needs root (to mount a small tmpfs, in a mount namespace of its own, so
# that nothing outlives the test), unshare and strace, which kills the copy
# at its second write; exits 77, which ctest takes for a skip, without them.
set -u
document=$1 program=$2
blocks=$(cd "$(dirname "$0")" && pwd)/readme_blocks.awk
for tool in strace unshare mount cmp; do
	command -v "$tool" >/dev/null 2>&1 || { echo "skipped: needs $tool"; exit 77; }
done
[ "$(id -u)" = 0 ] || { echo "skipped: needs root, to mount a tmpfs"; exit 77; }
unshare -m true 2>/dev/null || { echo "skipped: cannot make a mount namespace here"; exit 77; }

work=$(mktemp -d "${TMPDIR:-/tmp}/romtell-sortkill-XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
awk -v lang=sh -v want='sorted/GBDK' -v also='find roms' -v first=1 -f "$blocks" "$document" |
	sed '/^%%$/d' >"$work/recipe.sh"
[ -s "$work/recipe.sh" ] || { echo "no sorting recipe in $document"; exit 1; }
mkdir "$work/bin" "$work/roms" "$work/sorted"
# A link, which runs the program where it lies: a script in $work would not
# run where TMPDIR is mounted noexec.
ln -s "$program" "$work/bin/romtell"
# An image of 4 MiB, which no copy writes in one go, with the signature.
{ head -c 16 /dev/zero; printf '\200\100\040\020\010\004\002\001\001\002\004\010\020\040\100\200'
	head -c 4194272 /dev/urandom; } >"$work/roms/big.gb"
cp "$work/roms/big.gb" "$work/big.orig"

# In the namespace: sorted/ on a tmpfs; the recipe under strace, which
# kills whichever process first copies with copy_file_range or writes a
# second time (romtell writes once); then what sorted/ holds.
# shellcheck disable=SC2016 # expanded by the inner shell
unshare -m sh -c '
	cd "$1" || exit 1
	mount -t tmpfs -o size=16m romtell-test sorted || exit 1
	PATH=$1/bin:$PATH strace -E ASAN_OPTIONS=detect_leaks=0 -f -qq -o /dev/null -e trace=write,copy_file_range \
		-e inject=copy_file_range:signal=KILL -e inject=write:signal=KILL:when=2 \
		sh recipe.sh >/dev/null 2>&1
	find sorted -type f | sort >found
	status=0
	while IFS= read -r f; do
		case ${f##*/} in .*) continue ;; esac
		cmp -s big.orig "$f" || { echo "a part of an image under its final name: $f ($(wc -c <"$f") bytes)"; status=1; }
	done <found
	test -s found || { echo "the copy was not reached: nothing in sorted/"; status=1; }
	cmp -s big.orig roms/big.gb || { echo "the image in roms/ is damaged"; status=1; }
	exit $status
' sh "$work" || exit 1
echo "killed while it copied, the recipe left no part of an image under a final name"
