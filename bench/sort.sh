#!/usr/bin/env bash
# Measures what sorting a collection costs: romtell-scan --move-to beside
# README.md's former shell recipe (bench/sort-recipe.sh), within one file system,
# and romtell-scan --copy-to beside cp -p into a tmpfs, in interleaved rounds
# in an order shuffled anew each round, each on a fresh copy of the
# collection made outside the timing. Writes build/bench/SORT-RESULTS.md.
#
#   bench/sort.sh            the full measurement (some minutes: the recipe
#                            starts two processes an image)
#   bench/sort.sh --record   the same, and the results become the sorting
#                            section of bench/RESULTS.md
#   bench/sort.sh --quick    a smoke run; its figures are never recorded
#
# ROMTELL_BENCH_BUILD names the release build folder (default build/release,
# configured with the release preset and built here). The tmpfs needs root
# and a mount namespace of the script's own (unshare -m); without them the
# copy is measured on the build's file system, and the section says so.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/record.sh
. bench/record.sh

images=20000 rounds=5 seed=20261214 record=no quick=no
for arg; do
	case $arg in
	--quick) quick=yes images=500 rounds=1 ;;
	--record) record=yes ;;
	*) echo "usage: bench/sort.sh [--quick] [--record]"; exit 2 ;;
	esac
done
[[ $quick == no ]] || record=no

# A mount namespace of its own, where the tmpfs goes with the script.
if [[ $(id -u) == 0 && -z ${ROMTELL_SORT_BENCH_NS:-} ]] &&
	unshare -m --propagation private true 2>/dev/null; then
	ROMTELL_SORT_BENCH_NS=1 exec unshare -m --propagation private bash "$0" "$@"
fi

build=${ROMTELL_BENCH_BUILD:-build/release}
cmake --preset release -B "$build" >/dev/null
cmake --build "$build" -j2 --target romtell romtell-scan >/dev/null

out=$PWD/build/bench
mkdir -p "$out"
work=$(mktemp -d)
mounted=no
cleanup() {
	[[ $mounted == no ]] || umount "$work/tmpfs"
	rm -rf "$work"
}
trap cleanup EXIT
mkdir "$work/bin" "$work/tmpfs"
cp "$build/romtell" "$build/romtell-scan" "$work/bin/"
cp bench/sort-recipe.sh "$work/"
fsnote="the build's file system (no tmpfs could be mounted)"
if [[ -n ${ROMTELL_SORT_BENCH_NS:-} ]] && mount -t tmpfs -o size=1g none "$work/tmpfs"; then
	mounted=yes fsnote="a tmpfs"
fi

# The collection: images of 32 KiB, GBDK and ASM by turns, 100 a folder.
{ head -c 16 /dev/zero; printf '\200\100\040\020\010\004\002\001\001\002\004\010\020\040\100\200'; head -c $((32768 - 32)) /dev/urandom; } >"$work/g.gb"
{ head -c 16 /dev/zero; printf '%016d' 0; head -c $((32768 - 32)) /dev/urandom; } >"$work/a.gb"
mkdir -p "$work/master/roms/d0"
for ((i = 0; i < 100 && i < images; i++)); do
	cp "$work/$([[ $((i % 2)) == 0 ]] && echo g || echo a).gb" "$work/master/roms/d0/i$i.gb"
done
for ((d = 1; d < (images + 99) / 100; d++)); do
	cp -r "$work/master/roms/d0" "$work/master/roms/d$d"
done
count() { find "$1" -type f 2>/dev/null | wc -l; }
[[ $(count "$work/master/roms") == "$images" ]] || images=$(count "$work/master/roms")

fresh() {
	rm -rf "$work/run" "${work:?}/tmpfs/"*
	mkdir "$work/run"
	cp -r "$work/master/roms" "$work/run/roms"
	sync
}

# Runs one named command on a fresh collection; prints its seconds.
timed() {
	fresh
	local t0 t1
	cd "$work/run"
	t0=$EPOCHREALTIME
	case $1 in
	scan-move) "$work/bin/romtell-scan" --move-to sorted roms >/dev/null ;;
	recipe) PATH=$work/bin:$PATH sh "$work/sort-recipe.sh" >/dev/null ;;
	scan-copy) "$work/bin/romtell-scan" --copy-to "$work/tmpfs/sorted" roms >/dev/null ;;
	cp-p) cp -pR roms "$work/tmpfs/copy" ;;
	esac
	t1=$EPOCHREALTIME
	cd - >/dev/null
	case $1 in
	scan-move | recipe) [[ $(count "$work/run/sorted") == "$images" && $(count "$work/run/roms") == 0 ]] ;;
	scan-copy | cp-p) [[ $(count "$work/tmpfs") == "$images" ]] ;;
	esac || { echo "bench/sort.sh: $1 did not sort the collection" >&2; exit 1; }
	echo "$t0 $t1" | awk '{ printf "%.6f\n", $2 - $1 }'
}

RANDOM=$seed
: >"$work/move" && : >"$work/copy"
for ((r = 1; r <= rounds; r++)); do
	for pair in "scan-move recipe" "scan-copy cp-p"; do
		read -r a b <<<"$pair"
		if ((RANDOM % 2)); then first=$a second=$b; else first=$b second=$a; fi
		declare -A t
		t[$first]=$(timed "$first")
		t[$second]=$(timed "$second")
		echo "${t[$a]} ${t[$b]}" >>"$work/$([[ $a == scan-move ]] && echo move || echo copy)"
	done
	echo "round $r of $rounds" >&2
done

# Median and 10th to 90th percentile of a column of numbers.
spread() {
	sort -g | awk '{ v[NR] = $1 } END {
		i = int((NR + 1) / 2); lo = int(NR * 0.1 + 0.5); hi = int(NR * 0.9 + 0.5)
		if (lo < 1) lo = 1; if (hi < 1) hi = 1
		printf "%.3f (%.3f to %.3f)", v[i], v[lo], v[hi] }'
}
ms() { awk -v c="$2" '{ print $c * 1000 }' "$1" | spread; }
ratio() { awk '{ print $1 / $2 }' "$1" | spread; }
move_ratio=$(ratio "$work/move")
copy_ratio=$(ratio "$work/copy")
met=$(awk '{ print $1 / $2 }' "$work/move" | sort -g |
	awk '{ v[NR] = $1 } END { print (v[int((NR + 1) / 2)] <= 0.05 ? "met" : "MISSED") }')

{
	echo "# romtell-scan: cost of sorting"
	echo
	echo "Measured $(date -u '+%Y-%m-%d %H:%M') UTC by \`bench/sort.sh\` on $(uname -sr) $(uname -m)," \
		"$(nproc) cores."
	echo "$images images of 32 KiB (GBDK and ASM by turns, 100 a folder), $rounds interleaved"
	echo "rounds, the order within each pair shuffled anew (seed $seed), each run on a fresh copy"
	echo "of the collection made and synced outside the timing. Ratios are taken within each"
	echo "round: median and, in brackets, the 10th to 90th percentile."
	echo
	echo "| command | median (ms) |"
	echo "|---|---|"
	echo "| \`romtell-scan --move-to sorted roms\` (one file system) | $(ms "$work/move" 1) |"
	echo "| \`bench/sort-recipe.sh\` (README.md's former find, romtell, mv loop) | $(ms "$work/move" 2) |"
	echo "| \`romtell-scan --copy-to\` into $fsnote | $(ms "$work/copy" 1) |"
	echo "| \`cp -pR roms\` into $fsnote | $(ms "$work/copy" 2) |"
	echo
	echo "| goal | measured | |"
	echo "|---|---|---|"
	echo "| --move-to / recipe <= 0.05 | $move_ratio | $met |"
	echo "| --copy-to / cp -p (no goal: each copy is flushed, cp's are not) | $copy_ratio | |"
} >"$out/SORT-RESULTS.md"
cat "$out/SORT-RESULTS.md"

if [[ $record == yes ]]; then
	record_section "# romtell-scan: cost of sorting" "$out/SORT-RESULTS.md" "$work"
fi
