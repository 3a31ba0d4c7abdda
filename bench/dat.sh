#!/usr/bin/env bash
# What reading a DAT of 100,000 ROM entries costs, in each format, with
# the index built over it (bench/dat.cpp, in the release build); writes
# build/bench/DAT-RESULTS.md.
#
#   bench/dat.sh            the measurement (a minute)
#   bench/dat.sh --record   the same, and the results become the DATs'
#                           section of bench/RESULTS.md
#   bench/dat.sh --quick    a smoke run; its figures mean nothing and are
#                           never recorded
#
# ROMTELL_BENCH_BUILD names the release build folder (default build/release).
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/record.sh
. bench/record.sh

entries=100000 rounds=11 record=no quick=no goal=500
for arg; do
	case $arg in
	--quick) quick=yes entries=1000 rounds=1 ;;
	--record) record=yes ;;
	*) echo "usage: bench/dat.sh [--quick] [--record]"; exit 2 ;;
	esac
done
[[ $quick == no ]] || record=no

build=${ROMTELL_BENCH_BUILD:-build/release}
cmake --preset release -B "$build" >/dev/null
cmake --build "$build" -j2 --target romtell_bench_dat >/dev/null

out=$PWD/build/bench
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/romtell_bench_dat" "$entries" "$rounds" >"$work/figures"

note=""
[[ $quick == yes ]] && note=" Quick run: the figures mean nothing."
title="# romtell-scan: reading a DAT"
{
	echo "$title"
	echo
	echo "Measured by \`bench/dat.sh\`: a DAT of $entries ROM entries in each format, names and sums shaped like"
	echo "No-Intro's (\`bench/dat.cpp\`), read from memory by \`readDat\` and then indexed, $rounds times, on"
	echo "$(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo) (load $(cut -d' ' -f1-3 /proc/loadavg)).$note"
	echo
	echo "| format | size (MiB) | read, median (ms) | read, fastest (ms) | index, median (ms) | goal: read <= $goal ms |"
	echo "|---|---|---|---|---|---|"
	while read -r format bytes median fastest index; do
		met=met
		awk -v m="$median" -v g="$goal" 'BEGIN { exit !(m > g) }' && met="not met"
		printf '| %s | %.1f | %s | %s | %s | %s |\n' "$format" "$(awk -v b="$bytes" 'BEGIN { print b / 1048576 }')" \
			"$median" "$fastest" "$index" "$met"
	done <"$work/figures"
} >"$out/DAT-RESULTS.md"

if [[ $record == yes ]]; then
	record_section "$title" "$out/DAT-RESULTS.md" "$work"
fi
cat "$out/DAT-RESULTS.md"
