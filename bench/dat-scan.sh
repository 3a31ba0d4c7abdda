#!/usr/bin/env bash
# What naming a collection by a DAT costs: `romtell-scan --dat` against
# `romtell-scan --verify`, which reads and sums every image as --dat does,
# on 20,000 loose images and a DAT that names each of them, in interleaved
# rounds (bench/rounds.cpp); writes build/bench/DAT-SCAN-RESULTS.md.
#
#   bench/dat-scan.sh            the measurement (a few minutes)
#   bench/dat-scan.sh --record   the same, and the results become the
#                                section of bench/RESULTS.md
#   bench/dat-scan.sh --quick    a smoke run; its figures mean nothing and
#                                are never recorded
#
# ROMTELL_BENCH_BUILD names the release build folder (default build/release).
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/record.sh
. bench/record.sh

seed=20261214 images=20000 folders=100 size=32768 rounds=10 record=no quick=no goal=1.1
for arg; do
	case $arg in
	--quick) quick=yes images=200 folders=4 rounds=2 ;;
	--record) record=yes ;;
	*) echo "usage: bench/dat-scan.sh [--quick] [--record]"; exit 2 ;;
	esac
done
[[ $quick == no ]] || record=no

build=${ROMTELL_BENCH_BUILD:-build/release}
cmake --preset release -B "$build" >/dev/null
cmake --build "$build" -j2 --target romtell-scan romtell_bench romtell_romlike >/dev/null

out=$PWD/build/bench
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
cp "$build/romtell-scan" "$build/romtell_bench" "$build/romtell_romlike" "$work/bin/"

# Images shaped like real ones (bench/romlike.c), a tenth GBDK, each of its
# own bytes, in folders of a few hundred.
for ((i = 0; i < images; i++)); do
	dir=$work/roms/$((i % folders))
	[[ -d $dir ]] || mkdir -p "$dir"
	gbdk=""
	((i % 10 != 0)) || gbdk=gbdk
	"$work/bin/romtell_romlike" "$size" "$i" $gbdk >"$dir/$i.gb"
done

# The DAT, of every image by its name and sums, as No-Intro's XML gives
# them: every image is matched, every record names its game.
{
	echo '<?xml version="1.0"?>'
	echo '<datafile><header><name>Bench</name></header>'
	(cd "$work" && bin/romtell-scan --verify --json --no-progress roms) |
		sed -E 's|^\{"path":"roms/[0-9]+/([0-9]+)\.gb","verdict":"[A-Z]+","size":([0-9]+),"crc32":"([0-9a-f]+)","sha1":"([0-9a-f]+)"\}$|<game name="\1"><rom name="\1.gb" size="\2" crc="\3" sha1="\4"/></game>|'
	echo '</datafile>'
} >"$work/bench.dat"
named=$(grep -c '<game ' "$work/bench.dat")
[[ $named == "$images" ]] || { echo "the DAT names $named images, not $images" >&2; exit 1; }
# And one of a set's size: No-Intro's Game Boy DAT has some 1,600 to 2,000
# games, here a tenth of the images; the rest are in no DAT.
{
	head -2 "$work/bench.dat"
	grep '<game ' "$work/bench.dat" | awk 'NR % 10 == 0'
	echo '</datafile>'
} >"$work/set.dat"

line() { local IFS=$'\t'; echo "$*"; }
{
	line dat "$work/bin/romtell-scan" --dat bench.dat --no-progress roms
	line dat-set "$work/bin/romtell-scan" --dat set.dat --no-progress roms
	line verify "$work/bin/romtell-scan" --verify --no-progress roms
	line dat-json "$work/bin/romtell-scan" --dat bench.dat --json --no-progress roms
	line verify-json "$work/bin/romtell-scan" --verify --json --no-progress roms
} >"$work/dat-scan.cmds"
(cd "$work" && "$work/bin/romtell_bench" --rounds "$rounds" --warmup 1 --seed "$seed" \
	"$work/dat-scan.cmds" dat/verify dat-set/verify dat-json/verify-json) \
	</dev/null >"$work/dat-scan.tsv"

get() { awk -F'\t' -v k="$1" -v n="$2" -v f="${3:-3}" '$1 == k && $2 == n { print $f }' "$work/dat-scan.tsv"; }
ms() { printf '%.0f' "$(get time "$1")"; }
ratio() { printf '%.3f (%.3f to %.3f)' "$(get ratio "$1")" "$(get ratio "$1" 4)" "$(get ratio "$1" 5)"; }
met() { awk -v m="$(get ratio "$1")" -v g="$goal" 'BEGIN { print (m <= g ? "met" : "not met") }'; }
note=""
[[ $quick == yes ]] && note=" Quick run: the figures mean nothing."
title="# romtell-scan --dat: naming a collection"
{
	echo "$title"
	echo
	echo "Measured by \`bench/dat-scan.sh\`: $images loose images of $size bytes shaped like real ones (\`bench/romlike.c\`)"
	echo "in $folders folders, a Logiqx XML DAT that names each of them ($(wc -c <"$work/bench.dat") bytes), and one of a set's size that"
	echo "names a tenth of them ($(grep -c '<game ' "$work/set.dat") games, as No-Intro's Game Boy DAT has some 1,600 to 2,000); $rounds interleaved rounds after 1 warm-up"
	echo "round, the order shuffled anew (seed $seed), on $(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo),"
	echo "$(nproc) processors (load $(cut -d' ' -f1-3 /proc/loadavg)), its default threads, the page cache warm.$note"
	echo "Median ratio of the times taken within each round (10th to 90th percentile):"
	echo
	echo "| ratio | median (ms) | measured | goal: <= $goal |"
	echo "|---|---|---|---|"
	echo "| \`romtell-scan --dat\` / \`romtell-scan --verify\`, a DAT of every image | $(ms dat) / $(ms verify) | $(ratio dat/verify) | $(met dat/verify) |"
	echo "| \`romtell-scan --dat\` / \`romtell-scan --verify\`, a DAT of a set's size | $(ms dat-set) / $(ms verify) | $(ratio dat-set/verify) | $(met dat-set/verify) |"
	echo "| the same, \`--json\`, a DAT of every image | $(ms dat-json) / $(ms verify-json) | $(ratio dat-json/verify-json) | no goal |"
} >"$out/DAT-SCAN-RESULTS.md"

if [[ $record == yes ]]; then
	record_section "$title" "$out/DAT-SCAN-RESULTS.md" "$work"
fi
cat "$out/DAT-SCAN-RESULTS.md"
