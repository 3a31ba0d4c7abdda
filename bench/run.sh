#!/usr/bin/env bash
# Measures what one run of romtell costs, side by side with the process floor
# and with what a user would run instead, in interleaved rounds (see
# bench/rounds.cpp), and writes build/bench/RESULTS.md; then bench/scan.sh,
# bench/sort.sh, bench/slow.sh, bench/sevenzip.sh, bench/hostile.sh and
# bench/jobs.sh, with the same option, measure romtell-scan's scans, its
# sorts, its scans on slow storage (where /dev/fuse exists and a FUSE mount
# works; bench/slow.sh says so where not), its 7z archives, what hostile
# inputs cost it, and its threads.
#
#   bench/run.sh            2,000 rounds; 10,000 images for the collection
#                           figures (a few minutes)
#   bench/run.sh --record   the same, and the results become bench/RESULTS.md
#   bench/run.sh --quick    a smoke run that keeps the script working; its
#                           figures mean nothing and are never recorded
#
# Needs Linux (/proc/cpuinfo), GNU coreutils (truncate), GNU time
# (/usr/bin/time -f), strace, file, zip, unzip, 7z, GoogleTest, the deb
# preset's tools, and libfuse3, pkg-config and fuse3 for slow storage: on
# Debian, apt-get install $(tests/debian_packages.sh bench/run.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=2000 warmup=50 images=10000 passes=3 record=no seed=20261213
loose=2000 zips=500 recipe_passes=5
for arg; do
	case $arg in
	--quick) rounds=20 warmup=2 images=200 passes=1 loose=60 zips=20 recipe_passes=1 ;;
	--record) record=yes ;;
	*) echo "usage: bench/run.sh [--quick] [--record]"; exit 2 ;;
	esac
done
[[ $rounds == 2000 ]] || record=no

# The static release build that the README's first command makes, the
# dynamically linked, hardened one that the .deb ships, the timer, and the
# test build, whose system-call case is run below (built, not run: the
# suite is not what is measured).
cmake --workflow --preset release >/dev/null
cmake --build build/release --target romtell_bench >/dev/null
cmake --preset deb >/dev/null
cmake --build --preset deb >/dev/null
cmake --preset test >/dev/null
cmake --build --preset test >/dev/null
timer=$PWD/build/release/romtell_bench

out=$PWD/build/bench
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Every program timed is a fresh copy, written in the same minute: here an
# executable written minutes ago starts some 5% faster than one written
# hours ago (page cache state), which would otherwise decide the ratios.
cp build/release/romtell "$work/romtell"
cp build/deb/romtell "$work/romtell-deb"
cp "$(command -v cmp)" "$work/cmp"
cp "$(command -v file)" "$work/file"
romtell=$work/romtell deb=$work/romtell-deb cmp=$work/cmp file=$work/file
# The same program linked -static-pie, with the release build's flags: what
# a position-independent static build would cost a run.
c++ -std=c++11 -O3 -DNDEBUG -D_FILE_OFFSET_BITS=64 -fPIE -static-pie -o "$work/romtell-static-pie" src/romtell.cpp
# The floor: a process that does nothing, linked the same way as romtell.
echo 'int main(void) { return 0; }' | cc -x c -O2 -static -o "$work/noop" -

img=$work/small.gb
cp examples/gbdk.gb "$img"
tail -c +17 "$img" | head -c 16 >"$work/signature"
# Same header, 4 GiB long, sparse: the cost must not follow the size.
big=$work/big.gb
cp "$img" "$big"
truncate -s 4G "$big"

find=$(command -v find) bash=$(command -v bash)
# One command a line: its name, then its words, tab-separated.
line() { local IFS=$'\t'; echo "$*"; }
{
	line romtell "$romtell" "$img"
	line romtell-deb "$deb" "$img"
	line romtell-static-pie "$work/romtell-static-pie" "$img"
	line noop "$work/noop"
	line cmp "$cmp" -s -i 16:0 -n 16 "$img" "$work/signature"
	line file "$file" "$img"
	line romtell-4GiB "$romtell" "$big"
} >"$work/commands"
"$timer" --rounds "$rounds" --warmup "$warmup" --seed "$seed" "$work/commands" \
	romtell/noop romtell/cmp romtell/file romtell-4GiB/romtell romtell-deb/romtell \
	romtell-static-pie/romtell >"$work/runs.tsv"

# field 3 (median), 4 (10th percentile) or 5 (90th) of a time or a ratio
get() { awk -F'\t' -v k="$1" -v n="$2" -v f="${3:-3}" '$1 == k && $2 == n { print $f }' "$work/runs.tsv"; }
ms() { printf '%.3f' "$(get time "$1")"; }
ratio() { printf '%.3f (%.3f to %.3f)' "$(get ratio "$1")" "$(get ratio "$1" 4)" "$(get ratio "$1" 5)"; }
check() { awk -v v="$(get ratio "$1")" -v goal="$2" 'BEGIN { print (v <= goal ? "met" : "MISSED") }'; }
rss=$(/usr/bin/time -f %M "$romtell" "$img" 2>&1 >/dev/null)
rss_deb=$(/usr/bin/time -f %M "$deb" "$img" 2>&1 >/dev/null)

# The system calls on the image, as the test suite's system-call case reads
# strace's log (one parser for both), run on the build timed here.
io_goal=MISSED
if calls=$(ROMTELL_PROGRAM=$romtell build/test/romtell_tests --gtest_filter=Cli.SystemCallsOnTheImage); then
	io_goal=met
fi
calls=$(sed -n 's/^calls on //p' <<<"$calls")

# Collections: many small images, one process per image, the three loops
# interleaved in the same way.
mkdir "$work/roms"
for ((i = 0; i < images; i++)); do
	if ((i % 2)); then cp examples/gbdk.gb "$work/roms/$i.gb"; else cp examples/asm.gb "$work/roms/$i.gb"; fi
done
{
	line find-exec "$find" "$work/roms" -name '*.gb' -exec "$romtell" {} ';'
	line xargs-parallel "$bash" -c "$(printf 'find %q -name "*.gb" -print0 | xargs -0 -n1 -P%d %q' \
		"$work/roms" "$(nproc)" "$romtell")"
	line find-exec-cmp "$find" "$work/roms" -name '*.gb' -exec "$cmp" -s -i 16:0 -n 16 {} "$work/signature" ';'
} >"$work/collection"
"$timer" --rounds "$passes" --warmup 0 --seed "$seed" "$work/collection" >"$work/collection.tsv"
per_second() { awk -F'\t' -v n="$1" -v k="$images" '$2 == n { printf "%.0f", k * 1000 / $3 }' "$work/collection.tsv"; }

# The recipes of doc/recipes.md, each timed against the plain loop over the same
# collection: loose images in nested folders under upper- and lower-case
# names, half GBDK, and images zipped one per .zip. Each recipe runs from a
# script of its own in the collection's folder, with romtell on PATH; the
# one that sorts moves images, so it (and its loop, alike) works on a copy
# made of hard links, which costs one cp for the whole collection.
rec=$work/recipes
mkdir -p "$rec/bin" "$rec/coll/roms/z"
cp "$romtell" "$rec/bin/romtell"
for ((i = 0; i < loose; i++)); do
	d=$rec/coll/roms/$((i % 7))/$((i % 3))
	mkdir -p "$d"
	case $((i % 4)) in 0) ext=gb ;; 1) ext=GBC ;; 2) ext=Gb ;; 3) ext=sgb ;; esac
	if ((i % 2)); then cp examples/gbdk.gb "$d/$i.$ext"; else cp examples/asm.gb "$d/$i.$ext"; fi
done
(
	cd "$rec" || exit 1
	for ((i = 0; i < zips; i++)); do
		if ((i % 2)); then cp "$OLDPWD/examples/gbdk.gb" "$i.gb"; else cp "$OLDPWD/examples/asm.gb" "$i.gb"; fi
		zip -q "coll/roms/z/$i.zip" "$i.gb" && rm "$i.gb"
	done
)
sh=$(command -v sh)
# Each recipe of doc/recipes.md, as a script; the loops they are held against.
awk -v want='find roms' -v dir="$rec" -f tests/readme_blocks.awk doc/recipes.md
script() { # name, body[, copy]: a script that runs the body in the collection, or a copy
	{
		echo "PATH=$rec/bin:\$PATH"
		echo "cd $rec/coll || exit 1"
		if [[ ${3:-} == copy ]]; then echo "rm -rf copy && mkdir copy && cp -Rl roms copy/ && cd copy || exit 1"; fi
		printf '%s\n' "$2"
	} >"$rec/$1.run"
}
plain="find roms -type f \\( -iname '*.gb' -o -iname '*.gbc' -o -iname '*.sgb' \\) -exec romtell {} \\;"
zip_loop="find roms -type f -iname '*.zip' -exec sh -c 'unzip -p \"\$1\" | romtell /dev/stdin' sh {} \\;"
ratios=() names=()
{
	script loop "$plain >/dev/null 2>&1"
	script loop-sort "$plain >/dev/null 2>&1" copy
	script loop-zip "$zip_loop >/dev/null 2>&1"
	line loop "$sh" "$rec/loop.run"
	line loop-sort "$sh" "$rec/loop-sort.run"
	line loop-zip "$sh" "$rec/loop-zip.run"
	for f in "$rec"/r*.sh; do
		n=${f##*/} n=${n%.sh}
		body=$(cat "$f")
		copy=
		[[ $body == *sorted/* ]] && copy=copy
		script "$n" "$body >/dev/null 2>&1" $copy
		line "$n" "$sh" "$rec/$n.run"
	done
} >"$work/recipe-commands"
for f in "$rec"/r*.sh; do
	n=${f##*/} n=${n%.sh}
	case $(cat "$f") in
	*"-iname '*.zip'"*) ratios+=("$n/loop-zip") ;;
	*sorted/*) ratios+=("$n/loop-sort") ;;
	*) ratios+=("$n/loop") ;;
	esac
	names+=("$n")
done
"$timer" --rounds "$recipe_passes" --warmup 0 --seed "$seed" "$work/recipe-commands" "${ratios[@]}" >"$work/recipes.tsv"
recipe_rows() {
	local r n what goal
	for r in "${ratios[@]}"; do
		n=${r%%/*}
		what=$(head -1 "$rec/$n.sh" | sed 's/^# *//')
		case $r in */loop-zip) goal=1.25 ;; *) goal=1.00 ;; esac
		awk -F'\t' -v r="$r" -v what="$what" -v goal="$goal" '$1 == "ratio" && $2 == r {
			printf "| %s | %.3f (%.3f to %.3f) | <= %s | %s |\n", what, $3, $4, $5, goal, ($3 <= goal ? "met" : "MISSED") }' \
			"$work/recipes.tsv"
	done
}

cpu=$(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo)
{
	echo "# romtell: cost of a run"
	echo
	echo "Measured $(date -u '+%Y-%m-%d %H:%M UTC') by \`bench/run.sh\` on $(uname -srm), $cpu, $(nproc) cores."
	echo "$rounds interleaved rounds after $warmup warm-up rounds: each round runs every command once, as a"
	echo "process of its own, in an order shuffled anew (seed $seed). Ratios are taken within each"
	echo "round; the tables give their median and, in brackets, the 10th to 90th percentile."
	echo
	echo "| command | median (ms) |"
	echo "|---|---|"
	echo "| \`romtell small.gb\` (512 bytes; static, as \`release\` builds it) | $(ms romtell) |"
	echo "| \`romtell small.gb\` (dynamic and hardened, as the .deb ships it) | $(ms romtell-deb) |"
	echo "| static no-op process | $(ms noop) |"
	echo "| \`cmp -s -i 16:0 -n 16 small.gb signature\` | $(ms cmp) |"
	echo "| \`file small.gb\` | $(ms file) |"
	echo "| \`romtell big.gb\` (4 GiB, sparse) | $(ms romtell-4GiB) |"
	echo
	echo "| goal | measured | |"
	echo "|---|---|---|"
	echo "| romtell / no-op <= 1.05 | $(ratio romtell/noop) | $(check romtell/noop 1.05) |"
	echo "| romtell / cmp <= 0.55 | $(ratio romtell/cmp) | $(check romtell/cmp 0.55) |"
	echo "| romtell / file <= 0.25 | $(ratio romtell/file) | $(check romtell/file 0.25) |"
	echo "| 4 GiB image / small image <= 1.03 | $(ratio romtell-4GiB/romtell) | $(check romtell-4GiB/romtell 1.03) |"
	echo "| peak resident memory <= 1024 KiB | $rss KiB | $(awk -v v="$rss" 'BEGIN { print (v <= 1024 ? "met" : "MISSED") }') |"
	echo "| the image: opened once, positioned once, read until 16 bytes or its end have come (once for a whole image), closed | see below | $io_goal |"
	echo
	echo "The packaged build, for comparison (no goal): dynamic / static $(ratio romtell-deb/romtell),"
	echo "peak resident memory $rss_deb KiB."
	echo
	echo "Static and position-independent: -static-pie / -static $(ratio romtell-static-pie/romtell)"
	echo "(the release build would take -static-pie only within 1.02: $(check romtell-static-pie/romtell 1.02))."
	echo
	echo "System calls on images of 512, 31 and 16 bytes (strace; status queries such as fstat left out):"
	echo
	echo '```'
	echo "$calls"
	echo '```'
	echo
	echo "Collections: $images images of 512 bytes, half of them GBDK, one process per image;"
	echo "median of $passes interleaved passes."
	echo
	echo "| loop | images per second |"
	echo "|---|---|"
	echo "| \`find DIR -name '*.gb' -exec romtell {} \\;\` | $(per_second find-exec) |"
	echo "| \`find DIR -name '*.gb' -print0 \\| xargs -0 -n1 -P\"\$(nproc)\" romtell\` | $(per_second xargs-parallel) |"
	echo "| \`find DIR -name '*.gb' -exec cmp -s -i 16:0 -n 16 {} SIGNATURE \\;\` | $(per_second find-exec-cmp) |"
	echo
	echo "Recipes: every recipe of doc/recipes.md, timed against the plain loop on the same collection of"
	echo "$loose loose images (nested folders, upper- and lower-case names, half GBDK) and $zips images zipped one"
	echo "per .zip; median of $recipe_passes interleaved passes, ratio to the loop taken within each pass."
	echo "The loop is \`find roms -type f \\( -iname '*.gb' -o ... \\) -exec romtell {} \\;\`; for the zips,"
	echo "\`find roms -type f -iname '*.zip' -exec sh -c 'unzip -p \"\$1\" | romtell /dev/stdin' sh {} \\;\`."
	echo "Sorting and its loop both work on a copy of the collection made of hard links (one \`cp -Rl\`)."
	echo
	echo "| recipe | time / its loop | goal | |"
	echo "|---|---|---|---|"
	recipe_rows
} >"$out/RESULTS.md"
[[ $record == yes ]] && cp "$out/RESULTS.md" bench/RESULTS.md
cat "$out/RESULTS.md"
echo
# romtell-scan's sections follow (bench/scan.sh, bench/sort.sh and
# bench/slow.sh write them after romtell's; bench/sevenzip.sh its part of
# the scan section).
bench/scan.sh "$@"
echo
bench/sort.sh "$@"
echo
bench/slow.sh "$@"
echo
bench/sevenzip.sh "$@"
echo
bench/hostile.sh "$@"
bench/jobs.sh "$@"
