#!/usr/bin/env bash
# What a 7z archive of many images costs romtell-scan when its images are
# each compressed on their own (not solid), against the same images in one
# solid block, in interleaved rounds (bench/rounds.cpp); writes
# build/bench/SEVENZIP-RESULTS.md.
#
#   bench/sevenzip.sh            the measurement (a minute or two)
#   bench/sevenzip.sh --record   the same, and the results become a part of
#                                the romtell-scan section of bench/RESULTS.md
#   bench/sevenzip.sh --quick    a smoke run; its figures mean nothing and
#                                are never recorded
#
# ROMTELL_BENCH_BUILD names the release build folder (default build/release).
# Needs 7z (Debian: p7zip-full).
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/record.sh
. bench/record.sh

seed=20261214 images=120 size=1048576 rounds=30 record=no quick=no
for arg; do
	case $arg in
	--quick) quick=yes images=6 size=65536 rounds=2 ;;
	--record) record=yes ;;
	*) echo "usage: bench/sevenzip.sh [--quick] [--record]"; exit 2 ;;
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
mkdir "$work/bin" "$work/stage"
cp "$build/romtell-scan" "$build/romtell_bench" "$build/romtell_romlike" "$work/bin/"

# Images shaped like real ones (bench/romlike.c), so that decoding one
# costs what a real image's decoding costs.
for ((i = 0; i < images; i++)); do
	"$work/bin/romtell_romlike" "$size" "$i" >"$work/stage/$i.gb"
done
(cd "$work/stage" && 7z a -bd -y -ms=off "$work/apart.7z" ./*.gb >/dev/null &&
	7z a -bd -y -ms=on "$work/solid.7z" ./*.gb >/dev/null)

line() { local IFS=$'\t'; echo "$*"; }
{
	line not-solid "$work/bin/romtell-scan" --no-progress -j 1 apart.7z
	line solid "$work/bin/romtell-scan" --no-progress -j 1 solid.7z
} >"$work/7z.cmds"
(cd "$work" && "$work/bin/romtell_bench" --rounds "$rounds" --warmup 1 --seed "$seed" \
	"$work/7z.cmds" not-solid/solid) </dev/null >"$work/7z.tsv"

get() { awk -F'\t' -v k="$1" -v n="$2" -v f="${3:-3}" '$1 == k && $2 == n { print $f }' "$work/7z.tsv"; }
goal=0.35
met=$(awk -v v="$(get ratio not-solid/solid)" -v goal="$goal" 'BEGIN { print (v <= goal ? "met" : "MISSED") }')
note=""
[[ $quick == yes ]] && note=" Quick run: the figures mean nothing."
{
	echo "# romtell-scan: 7z archives, not solid against solid"
	echo
	echo "Measured by \`bench/sevenzip.sh\`: one 7z archive of $images images of $size bytes shaped like real ones (\`bench/romlike.c\`), each"
	echo "compressed on its own (\`7z a -ms=off\`, LZMA2), against the same images in one solid block"
	echo "(\`-ms=on\`), \`romtell-scan -j 1\` on each; $rounds interleaved rounds after 1 warm-up round, the"
	echo "order shuffled anew (seed $seed), on $(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo)"
	echo "(load $(cut -d' ' -f1-3 /proc/loadavg)).$note What it measures: each image of an archive that is not"
	echo "solid is reached without decoding those before it, where a solid block is decoded up to its last image."
	echo
	echo "| command | median (ms) |"
	echo "|---|---|"
	echo "| \`romtell-scan\`, not solid | $(printf '%.1f' "$(get time not-solid)") |"
	echo "| \`romtell-scan\`, solid | $(printf '%.1f' "$(get time solid)") |"
	echo
	echo "| ratio | goal | measured | |"
	echo "|---|---|---|---|"
	printf '| not solid / solid | <= %s | %.3f (%.3f to %.3f) | %s |\n' "$goal" \
		"$(get ratio not-solid/solid)" "$(get ratio not-solid/solid 4)" "$(get ratio not-solid/solid 5)" "$met"
} >"$out/SEVENZIP-RESULTS.md"

if [[ $record == yes ]]; then
	record_section "# romtell-scan: 7z archives, not solid against solid" "$out/SEVENZIP-RESULTS.md" "$work"
fi
cat "$out/SEVENZIP-RESULTS.md"
