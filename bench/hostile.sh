#!/usr/bin/env bash
# What hostile inputs cost romtell-scan: 7z headers whose counts claim more
# than their bytes hold, a 7z archive that is not solid with a header of
# 16 MiB, archives whose first image cannot be read before 200 that can, and
# a tree of 20,000 folders one inside the other (bench/hostile.cpp makes
# them). For each, the peak resident memory and the processor time (user and
# system) of one run, by GNU time, against its goal; writes
# build/bench/HOSTILE-RESULTS.md.
#
#   bench/hostile.sh            the measurement (some seconds)
#   bench/hostile.sh --record   the same, and the results become the
#                               hostile section of bench/RESULTS.md
#   bench/hostile.sh --quick    smaller inputs, a smoke run; its figures
#                               mean nothing and are never recorded
#
# ROMTELL_BENCH_BUILD names the release build folder (default build/release).
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/record.sh
. bench/record.sh

record=no quick=no mode='' members=2048 header="16 MiB" images=200 depth=20000
for arg; do
	case $arg in
	--quick) quick=yes mode=--quick members=256 header="1 MiB" images=20 depth=2000 ;;
	--record) record=yes ;;
	*) echo "usage: bench/hostile.sh [--quick] [--record]"; exit 2 ;;
	esac
done
[[ $quick == no ]] || record=no
# The goals: each run within what one archive may hold (256 MiB), and in
# two seconds of processor time.
goal_kib=262144 goal_s=2

build=${ROMTELL_BENCH_BUILD:-build/release}
[[ -f $build/CMakeCache.txt ]] || cmake --preset release -B "$build" >/dev/null
cmake --build "$build" -j2 --target romtell-scan romtell_hostile >/dev/null

out=$PWD/build/bench
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/in"
"$build/romtell_hostile" "$work/in" $mode
# Four bombs at once, on as many threads: what the run holds in all.
mkdir "$work/in/four"
for i in 1 2 3 4; do cp "$work/in/substreams.7z" "$work/in/four/$i.7z"; done

# One run: its peak memory (KiB), processor time (s) and how many lines it
# wrote (verdicts and failures), status 1 (some image failed) being what
# these inputs come to.
measure() {
	local name=$1 what=$2
	shift 2
	/usr/bin/time -o "$work/time" -f '%M %U %S' "$build/romtell-scan" --no-progress "$@" \
		>"$work/lines" 2>&1 || true
	# GNU time's last line: before it, it may say the status was not 0.
	read -r kib user sys < <(tail -n 1 "$work/time")
	awk -v n="$name" -v w="$what" -v k="$kib" -v u="$user" -v s="$sys" -v l="$(wc -l <"$work/lines")" \
		-v gk="$goal_kib" -v gs="$goal_s" 'BEGIN {
		t = u + s
		printf "| %s | %s | %d | %.2f | %d | %s |\n", n, w, k, t, l,
			(k <= gk && t <= gs ? "met" : "MISSED") }'
}

note=""
[[ $quick == yes ]] && note=" Quick run: smaller inputs, the figures mean nothing."
size() { wc -c <"$work/in/$1"; }
{
	echo "# romtell-scan: hostile inputs"
	echo
	echo "Measured $(date -u '+%Y-%m-%d %H:%M UTC') by \`bench/hostile.sh\` on $(uname -srm), $(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo)"
	echo "(load $(cut -d' ' -f1-3 /proc/loadavg)): one run of \`romtell-scan --no-progress\` on each input (\`bench/hostile.cpp\`),"
	echo "its peak resident memory and processor time (user and system) by GNU time.$note"
	echo "Goals: at most $goal_kib KiB (what one archive may hold) and $goal_s s each."
	echo
	echo "| input | what it is | peak memory (KiB) | processor (s) | verdicts and failures written | goal |"
	echo "|---|---|---|---|---|---|"
	measure substreams.7z "$(size substreams.7z) bytes: two folders, 10^8 files claimed in each" -j 1 "$work/in/substreams.7z"
	measure files.7z "$(size files.7z) bytes: 10^8 files claimed, with attributes" -j 1 "$work/in/files.7z"
	measure pack-streams.7z "$(size pack-streams.7z) bytes: 2^24 pack streams claimed" -j 1 "$work/in/pack-streams.7z"
	measure "4 x substreams.7z, -j 4" "the first, four times over on four threads" -j 4 "$work/in/four"
	measure big-header.7z "$(size big-header.7z) bytes, not solid: $members images, each in a folder of its own, behind a header of $header" -j 1 "$work/in/big-header.7z"
	measure failing.7z "a 7z not solid of $images images, the first one's folder by a coder no reader knows" -j 1 "$work/in/failing.7z"
	measure failing.zip "a zip of $images images after a member that is no deflate stream" -j 1 "$work/in/failing.zip"
	measure deep "$depth folders, each inside the one before, an image at the bottom" "$work/in/deep"
} >"$out/HOSTILE-RESULTS.md"

if [[ $record == yes ]]; then
	record_section "# romtell-scan: hostile inputs" "$out/HOSTILE-RESULTS.md" "$work"
fi
cat "$out/HOSTILE-RESULTS.md"
