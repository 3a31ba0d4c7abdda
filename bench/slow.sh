#!/usr/bin/env bash
# Measures romtell-scan on slow storage: a collection served through
# bench/slowfs.c, which answers every request to the file system a set time
# late and lets the kernel cache nothing, as a share or a USB disk does. The
# floor (bench/floor.c: one walk, and one open and one read per image, on
# one thread), romtell-scan with no options, with -j32 and with -j64 run in
# interleaved rounds (bench/rounds.cpp); the requests that each makes are
# counted by slowfs in a run of its own on a fresh mount. Writes
# build/bench/SLOW-RESULTS.md.
#
#   bench/slow.sh            2,000 images in 40 folders, 2 ms a request
#                            (some minutes)
#   bench/slow.sh --record   the same, and the results become the
#                            slow-storage section of bench/RESULTS.md
#   bench/slow.sh --quick    a smoke run that keeps the script working; its
#                            figures mean nothing and are never recorded
#
# Needs /dev/fuse and a FUSE mount that works (as root, or with fusermount3),
# libfuse3 to build slowfs, and romtell-scan's libraries: on Debian,
# apt-get install $(tests/debian_packages.sh bench/run.sh). Where there is no
# FUSE it says so and stops with status 0. ROMTELL_BENCH_BUILD names the
# release build folder (default build/release; configured with the release
# preset when it is not yet).
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/record.sh
. bench/record.sh

images=2000 folders=40 rounds=5 delay_us=2000 seed=20261214 record=no quick=no
for arg; do
	case $arg in
	--quick) quick=yes images=200 folders=10 rounds=2 delay_us=200 ;;
	--record) record=yes ;;
	*) echo "usage: bench/slow.sh [--quick] [--record]"; exit 2 ;;
	esac
done
[[ $quick == no ]] || record=no
# The goals: romtell-scan with no options against the floor, and its name
# look-ups (lookup and getattr requests) per image.
goal_ratio=0.05 goal_lookups=1.5

out=$PWD/build/bench
mkdir -p "$out"
skip() {
	echo "bench/slow.sh: $*; no slow-storage figures here"
	exit 0
}
[[ -c /dev/fuse ]] || skip "there is no /dev/fuse"

build=${ROMTELL_BENCH_BUILD:-build/release}
[[ -f $build/CMakeCache.txt ]] || cmake --preset release -B "$build" >/dev/null
cmake --build "$build" -j2 --target romtell-scan romtell_floor romtell_bench >/dev/null
if ! cmake --build "$build" -j2 --target romtell_slowfs >/dev/null 2>&1; then
	grep -q '^FUSE3_FOUND:INTERNAL=1$' "$build/CMakeCache.txt" || skip "libfuse3 was not found, so slowfs is not built"
	cmake --build "$build" -j2 --target romtell_slowfs # shows why
	exit 1
fi

work=$(mktemp -d)
pid=
mnt=$work/mnt
mounted() { awk -v m="$mnt" '$5 == m { found = 1 } END { exit !found }' /proc/self/mountinfo; }
# slowfs unmounts itself on SIGTERM, and writes its counts as it ends.
stop_slowfs() {
	if [[ -n $pid ]]; then
		kill -TERM "$pid" 2>/dev/null || true
		wait "$pid" || true
		pid=
	fi
}
cleanup() {
	stop_slowfs
	if mounted; then
		fusermount3 -u -z "$mnt" 2>/dev/null || umount -l "$mnt" 2>/dev/null || true
	fi
	# Never remove through a mount that is still there.
	if mounted; then
		echo "bench/slow.sh: $mnt is still mounted; $work is left" >&2
	else
		rm -rf "$work"
	fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Fresh copies of the programs timed, as bench/scan.sh makes them.
mkdir "$work/bin" "$mnt"
cp "$build/romtell-scan" "$build/romtell_floor" "$build/romtell_bench" "$build/romtell_slowfs" "$work/bin/"
scan=$work/bin/romtell-scan floor=$work/bin/romtell_floor timer=$work/bin/romtell_bench
slowfs=$work/bin/romtell_slowfs

# Mounts the collection through slowfs, its counts to the file named.
mount_slowfs() {
	local i
	"$slowfs" -o "delay_us=$delay_us,counts=$1" "$work/back" "$mnt" 2>>"$work/slowfs.log" &
	pid=$!
	for ((i = 0; i < 100; i++)); do
		mounted && return 0
		kill -0 "$pid" 2>/dev/null || break
		sleep 0.1
	done
	stop_slowfs
	return 1
}

# The images, as bench/scan.sh makes them: the project's two examples,
# written by the shell's own printf, in folders side by side.
fmt() { od -An -v -to1 "$1" | tr -s ' \n' '  ' | sed 's/^ //; s/ $//; s/ /\\0/g; s/^/\\0/'; }
gbdk=$(fmt examples/gbdk.gb) asm=$(fmt examples/asm.gb)
mkdir -p "$work/back/roms"
for ((i = 0; i < folders; i++)); do mkdir "$work/back/roms/set$i"; done
for ((i = 0; i < images; i++)); do
	f=$work/back/roms/set$((i % folders))/game$i.gb
	if ((i % 2)); then printf %b "$gbdk" >"$f"; else printf %b "$asm" >"$f"; fi
done

if ! mount_slowfs "$work/probe.counts"; then
	skip "a FUSE mount failed here ($(tail -1 "$work/slowfs.log" 2>/dev/null))"
fi
stop_slowfs

names=(floor scan scan-j32 scan-j64)
words() { # name: the command's words, one a line
	case $1 in
	floor) printf '%s\n' "$floor" "$mnt/roms" ;;
	scan) printf '%s\n' "$scan" "$mnt/roms" ;;
	scan-j32) printf '%s\n' "$scan" -j32 "$mnt/roms" ;;
	scan-j64) printf '%s\n' "$scan" -j64 "$mnt/roms" ;;
	esac
}

# The requests of each, counted in a run of its own on a fresh mount (these
# runs also warm the backing folder's cache for the rounds). The output of
# each must be the floor's: otherwise the figures are of different work.
same_output=yes
for n in "${names[@]}"; do
	mapfile -t w < <(words "$n")
	mount_slowfs "$work/$n.counts" || { echo "bench/slow.sh: slowfs did not mount again" >&2; exit 1; }
	"${w[@]}" >"$work/$n.out" 2>"$work/$n.err" || true
	stop_slowfs
	cmp -s "$work/floor.out" "$work/$n.out" || same_output=no
done
count() { awk -F'\t' -v k="$2" '$1 == k { print $2 }' "$work/$1.counts"; }
per_image() { awk -v n="$1" -v k="$images" 'BEGIN { printf "%.2f", n / k }'; }
lookups() { per_image $(($(count "$1" lookup) + $(count "$1" getattr))); }
all_requests() { # name: every kind but forget (never answered, never waited on), per image
	awk -F'\t' -v k="$images" '$1 != "forget" && $1 != "most at once" { n += $2 } END { printf "%.2f", n / k }' "$work/$1.counts"
}
kinds() { # name: the kinds seen, per image
	awk -F'\t' -v k="$images" '$2 > 0 && $1 != "most at once" { s = s sprintf("%s%s %.2f", (s == "" ? "" : ", "), $1, $2 / k) } END { print s }' "$work/$1.counts"
}

# The rounds, all on one mount.
line() { local IFS=$'\t'; echo "$*"; }
for n in "${names[@]}"; do
	mapfile -t w < <(words "$n")
	line "$n" "${w[@]}"
done >"$work/commands"
mount_slowfs "$work/rounds.counts" || { echo "bench/slow.sh: slowfs did not mount again" >&2; exit 1; }
"$timer" --rounds "$rounds" --warmup 0 --seed "$seed" "$work/commands" \
	scan/floor scan-j32/floor scan-j64/floor >"$work/runs.tsv"
stop_slowfs

# field 3 (median), 4 (10th percentile) or 5 (90th) of a time or a ratio
get() { awk -F'\t' -v k="$1" -v n="$2" -v f="${3:-3}" '$1 == k && $2 == n { print $f }' "$work/runs.tsv"; }
seconds() { awk -v ms="$(get time "$1")" 'BEGIN { printf "%.2f", ms / 1000 }'; }
ratio() { printf '%.3f (%.3f to %.3f)' "$(get ratio "$1")" "$(get ratio "$1" 4)" "$(get ratio "$1" 5)"; }
met() { awk -v v="$1" -v goal="$2" 'BEGIN { print (v <= goal ? "met" : "MISSED") }'; }
row() { # name, what, the ratio's goal or nothing, the look-ups' goal or nothing
	local r l
	r=$(ratio "$1/floor") l=$(lookups "$1")
	if [[ -n $3 ]]; then r="$r, goal <= $3: $(met "$(get ratio "$1/floor")" "$3")"; else r="$r, no goal"; fi
	if [[ -n $4 ]]; then l="$l, goal <= $4: $(met "$l" "$4")"; else l="$l, no goal"; fi
	echo "| $2 | $(seconds "$1") | $r | $l | $(all_requests "$1") | $(count "$1" "most at once") |"
}

cpu=$(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo)
load=$(cut -d' ' -f1-3 /proc/loadavg)
what="romtell-scan"
[[ $quick == yes ]] && what="$what, quick run (figures mean nothing)"
{
	echo "# romtell-scan: slow storage"
	echo
	echo "Measured $(date -u '+%Y-%m-%d %H:%M UTC') by \`bench/slow.sh\` on $(uname -srm), $cpu, $(nproc) cores"
	echo "(load average $load at the end); $what."
	echo "$images images of 512 bytes (half GBDK) in $folders folders, served through \`bench/slowfs.c\`: a FUSE"
	echo "file system that answers every request $(awk -v u="$delay_us" 'BEGIN { print u / 1000 }') ms late, on up to 128 requests at once, with"
	echo "the kernel's entry, attribute and negative timeouts 0 and direct I/O (no page cache), as a"
	echo "share mounted without caching is. $rounds interleaved rounds on one mount, each running every"
	echo "command once in an order shuffled anew (seed $seed); ratios are taken within each round:"
	echo "median and, in brackets, the 10th to 90th percentile. The floor is \`bench/floor.c\`: one walk,"
	echo "and one open, one 16-byte read and one close per image, on one thread (same output as"
	echo "romtell-scan's here: $same_output). Requests are counted by slowfs in one run of each command on"
	echo "a fresh mount; name look-ups are its lookup and getattr requests, and \"most at once\" the most"
	echo "requests that slowfs was waiting on at the same time."
	echo
	echo "| command | median (s) | time / floor | name look-ups per image | requests per image | most at once |"
	echo "|---|---|---|---|---|---|"
	echo "| floor | $(seconds floor) | 1 | $(lookups floor), no goal | $(all_requests floor) | $(count floor "most at once") |"
	row scan "\`romtell-scan roms\` (its default threads)" "$goal_ratio" "$goal_lookups"
	row scan-j32 "\`romtell-scan -j32 roms\`" "" ""
	row scan-j64 "\`romtell-scan -j64 roms\`" "" ""
	echo
	echo "Requests per image, by kind (forget is never answered, so never waited on):"
	echo
	echo "| command | requests per image |"
	echo "|---|---|"
	for n in "${names[@]}"; do echo "| $n | $(kinds "$n") |"; done
} >"$out/SLOW-RESULTS.md"
cat "$out/SLOW-RESULTS.md"

if [[ $record == yes ]]; then
	record_section "# romtell-scan: slow storage" "$out/SLOW-RESULTS.md" "$work"
fi
