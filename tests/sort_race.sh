#!/bin/sh
# romtell-scan run by root on a tree that another user changes as fast as
# it can while it sorts: a folder of the tree, or an image, swapped for a
# symbolic link to a folder or file that only root may read, over and
# over. No run may move anything from outside the tree, copy any byte of
# it into DIR, or change it; and no copy is a set-ID file of another
# owner's.
#
#   sort_race.sh PROGRAM SWAPPER [RUNS]
#
# SWAPPER exchanges two names for ever (tests/swapper.cpp). Needs root and
# setpriv (to be that other user, nobody); exits 77, which ctest takes for
# a skip, without them.
set -u
program=$1 swapper=$2 runs=${3:-150}
command -v setpriv >/dev/null 2>&1 || { echo "skipped: needs setpriv"; exit 77; }
[ "$(id -u)" = 0 ] || { echo "skipped: needs root, to be raced by another user"; exit 77; }

work=$(mktemp -d "${TMPDIR:-/tmp}/romtell-race-XXXXXX") || exit 1
attacker=
stop() { [ -z "$attacker" ] || { kill "$attacker" 2>/dev/null; wait "$attacker" 2>/dev/null; }; attacker=; }
trap 'stop; rm -rf "$work"' EXIT
chmod 755 "$work"
as_nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups -- "$@"; }
as_nobody test -x "$work" || { echo "skipped: nobody cannot reach $work"; exit 77; }
# nobody runs the swapper where it lies if it may, else a copy (it may not
# reach the build tree), which must start. 126 is setpriv's word for a
# program that it may not run: a TMPDIR mounted noexec runs no copy.
as_nobody "$swapper" 2>/dev/null
ran=$?
if [ $ran != 2 ]; then
	cp "$swapper" "$work/swapper" && chmod 755 "$work/swapper" || exit 1
	swapper=$work/swapper
	as_nobody "$swapper" 2>/dev/null
	ran=$?
fi
[ $ran != 126 ] || { echo "skipped: the swapper does not run as nobody where it lies, nor from $work"; exit 77; }
[ $ran = 2 ] || { echo "$swapper does not run as nobody"; exit 1; }

# An image with the signature; the secret one differs from the tree's.
image() {
	{ head -c 16 /dev/zero
	  printf '\200\100\040\020\010\004\002\001\001\002\004\010\020\040\100\200'
	  printf '%s' "$1"; head -c 200 /dev/zero; } >"$2"
}
mkdir -m 700 "$work/secret"
image secret "$work/secret/b.gb"
image secret "$work/secret/secret.gb"
ls -lR --time-style=+%s "$work/secret" >"$work/secret.before"
mkdir "$work/tree"
chown 65534:65534 "$work/tree"

fail() { echo "run $run ($how, $swap): $*"; exit 1; }

# The swaps: the folder a, or the image a/b.gb, exchanged with a link to
# the secret folder or file, back and forth until killed.
for case in "move-to folder" "move-to image" "copy-to image" "copy-to folder"; do
	how=${case% *} swap=${case#* }
	run=0
	while [ "$run" -lt "$runs" ]; do
		run=$((run + 1))
		rm -rf "$work/tree/roms" "$work/dest"
		as_nobody mkdir -p "$work/tree/roms/a"
		# Images before b.gb, so that the run lasts while the swaps go on.
		# shellcheck disable=SC2016
		as_nobody sh -c 'for i in 1 2 3 4 5 6 7 8; do printf "\0%.0s" 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 >"$0/roms/a/i$i.gb"; done' "$work/tree"
		image tree "$work/tree/roms/a/b.gb"
		chown 65534:65534 "$work/tree/roms/a/b.gb"
		chmod 4755 "$work/tree/roms/a/b.gb"
		if [ "$swap" = folder ]; then
			as_nobody ln -s "$work/secret" "$work/tree/roms/a.lnk"
			set -- "$work/tree/roms/a" "$work/tree/roms/a.lnk"
		else
			as_nobody ln -s "$work/secret/secret.gb" "$work/tree/roms/a/b.lnk"
			set -- "$work/tree/roms/a/b.gb" "$work/tree/roms/a/b.lnk"
		fi
		setpriv --reuid=65534 --regid=65534 --clear-groups -- "$swapper" "$@" 2>/dev/null &
		attacker=$!
		"$program" --no-progress --"$how" "$work/dest" "$work/tree/roms" >/dev/null 2>&1
		stop
		ls -lR --time-style=+%s "$work/secret" >"$work/secret.after"
		cmp -s "$work/secret.before" "$work/secret.after" ||
			fail "a file outside the tree was moved or changed"
		[ -d "$work/dest" ] || continue
		found=$(find "$work/dest" -type l -print -quit)
		[ -z "$found" ] || fail "a link in DIR: $found"
		found=$(find "$work/dest" -type f -exec cmp -s {} "$work/secret/secret.gb" \; -print)
		[ -z "$found" ] || fail "bytes from outside the tree in $found"
		found=$(find "$work/dest" -type f -perm /6000 ! -user 65534 -print -quit)
		[ -z "$found" ] || fail "a set-ID copy of another owner's: $found"
	done
	echo "$how, $swap swapped: $runs runs, nothing from outside the tree"
done
