#!/usr/bin/env bash
# What a re-scan with --cache --verify costs on a collection that has not
# changed since it was read whole, against a plain scan (neither option) of
# the same collection, in interleaved rounds (bench/rounds.cpp), and writes
# build/bench/CACHE-RESULTS.md.
#
#   bench/cache.sh            the measurement (a minute or two)
#   bench/cache.sh --record   the same, and the results become the cache's
#                             section of bench/RESULTS.md
#   bench/cache.sh --quick    a smoke run; its figures mean nothing and are
#                             never recorded
#
# ROMTELL_BENCH_BUILD names the release build folder (default build/release).
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/record.sh
. bench/record.sh

seed=20261214 images=20000 size=32768 rounds=50 warmup=3 record=no quick=no
for arg; do
	case $arg in
	--quick) quick=yes images=400 rounds=2 warmup=1 ;;
	--record) record=yes ;;
	*) echo "usage: bench/cache.sh [--quick] [--record]"; exit 2 ;;
	esac
done
[[ $quick == no ]] || record=no
goal=1.2

build=${ROMTELL_BENCH_BUILD:-build/release}
cmake --preset release -B "$build" >/dev/null
cmake --build "$build" -j2 --target romtell-scan romtell_bench romtell_romlike >/dev/null

out=$PWD/build/bench
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin" "$work/stage"
cp "$build/romtell-scan" "$build/romtell_bench" "$build/romtell_romlike" "$work/bin/"
# The cache of every run here, in the scratch folder: never the user's.
export XDG_CACHE_HOME=$work/xdg

# Images of 32 KiB shaped like real ones (bench/romlike.c), a GBDK one and
# an ASM one in turn, in 20 folders: each folder's images cut from one
# stream by split, so that no process is started per image.
"$work/bin/romtell_romlike" "$size" 1 gbdk >"$work/stage/pair"
"$work/bin/romtell_romlike" "$size" 2 >>"$work/stage/pair"
per=$((images / 20))
for ((k = 1; k < per / 2; k *= 2)); do
	cat "$work/stage/pair" "$work/stage/pair" >"$work/stage/more"
	mv "$work/stage/more" "$work/stage/pair"
done
for ((d = 0; d < 20; d++)); do
	mkdir -p "$work/roms/set$d"
	head -c $((per * size)) "$work/stage/pair" |
		(cd "$work/roms/set$d" && split -b "$size" -a 5 -d --additional-suffix=.gb - game)
done
rm -rf "$work/stage"
found=$(find "$work/roms" -name '*.gb' | wc -l)
# A file whose times are within two seconds of the clock is not kept.
sleep 3
# The cache filled once, read whole; the re-scans must say the same.
scan=$work/bin/romtell-scan
(cd "$work" && "$scan" --verify --json --no-progress roms >"$work/verify.out")
(cd "$work" && "$scan" --cache --verify --json --no-progress roms >"$work/first.out")
(cd "$work" && "$scan" --cache --verify --json --no-progress roms >"$work/again.out")
same=yes
cmp -s "$work/verify.out" "$work/first.out" && cmp -s "$work/verify.out" "$work/again.out" || same=no
cache_bytes=$(stat -c %s "$XDG_CACHE_HOME/romtell-scan/cache")
# A DAT of a set's size (No-Intro's Game Boy DAT has some 1,600 to 2,000
# games), as Logiqx XML gives them: the collection's two images by their
# sums, and 1,998 games it lacks.
{
	echo '<?xml version="1.0"?>'
	echo '<datafile><header><name>Bench</name></header>'
	awk -F'"' '!seen[$0 ~ /GBDK/]++' "$work/verify.out" |
		sed -E 's|^\{"path":"roms/[^"]*/([^"/]+)\.gb","verdict":"[A-Z]+","size":([0-9]+),"crc32":"([0-9a-f]+)","sha1":"([0-9a-f]+)"\}$|<game name="\1"><rom name="\1.gb" size="\2" crc="\3" sha1="\4"/></game>|'
	for ((i = 0; i < 1998; i++)); do
		printf '<game name="lacking %d"><rom name="lacking %d.gb" size="%d" crc="%08x" sha1="%040x"/></game>\n' \
			"$i" "$i" "$size" "$i" "$i"
	done
	echo '</datafile>'
} >"$work/set.dat"
grep -q '<game ' "$work/set.dat" || { echo "bench/cache.sh: no game in the DAT" >&2; exit 1; }

line() { local IFS=$'\t'; echo "$*"; }
{
	line plain "$scan" --no-progress roms
	line cached "$scan" --cache --verify --no-progress roms
	line cached-dat "$scan" --cache --dat set.dat --no-progress roms
	line verify "$scan" --verify --no-progress roms
} >"$work/cache.cmds"
(cd "$work" && "$work/bin/romtell_bench" --rounds "$rounds" --warmup "$warmup" --seed "$seed" \
	"$work/cache.cmds" cached/plain cached-dat/plain verify/plain) </dev/null >"$work/cache.tsv"

get() { awk -F'\t' -v k="$1" -v n="$2" -v f="${3:-3}" '$1 == k && $2 == n { print $f }' "$work/cache.tsv"; }
ratio() { printf '%.3f (%.3f to %.3f)' "$(get ratio "$1")" "$(get ratio "$1" 4)" "$(get ratio "$1" 5)"; }
met=met
awk -v m="$(get ratio cached/plain)" -v g="$goal" 'BEGIN { exit !(m > g) }' && met="not met"
[[ $same == yes ]] || met="not met: the output differs"
met_dat=met
awk -v m="$(get ratio cached-dat/plain)" -v g="$goal" 'BEGIN { exit !(m > g) }' && met_dat="not met"
note=""
[[ $quick == yes ]] && note=" Quick run: the figures mean nothing."
title="# romtell-scan --cache"
{
	echo "$title"
	echo
	echo "Measured by \`bench/cache.sh\`: $found images of $size bytes shaped like real ones (\`bench/romlike.c\`)"
	echo "in 20 folders, read whole once with \`--cache --verify\`, then $rounds interleaved rounds after $warmup"
	echo "warm-up rounds, each running once, with the default threads: a plain scan (neither option), the"
	echo "re-scan with \`--cache --verify\` of the unchanged collection, and \`--verify\` without the cache; on"
	echo "$(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo) (load $(cut -d' ' -f1-3 /proc/loadavg))."
	echo "The cache file: $cache_bytes bytes. Output of the re-scan the same as \`--verify\`'s: $same.$note"
	echo
	echo "| command | median (ms) |"
	echo "|---|---|"
	echo "| \`romtell-scan roms\` | $(get time plain) |"
	echo "| \`romtell-scan --cache --verify roms\`, unchanged | $(get time cached) |"
	echo "| \`romtell-scan --cache --dat set.dat roms\`, unchanged, a DAT of 2,000 games | $(get time cached-dat) |"
	echo "| \`romtell-scan --verify roms\` | $(get time verify) |"
	echo
	echo "| ratio | measured | |"
	echo "|---|---|---|"
	echo "| \`--cache --verify\` re-scan / plain scan <= $goal | $(ratio cached/plain) | $met |"
	echo "| \`--cache --dat\` re-scan / plain scan <= $goal | $(ratio cached-dat/plain) | $met_dat |"
	echo "| \`--verify\` / plain scan (no goal) | $(ratio verify/plain) | |"
} >"$out/CACHE-RESULTS.md"

if [[ $record == yes ]]; then
	record_section "$title" "$out/CACHE-RESULTS.md" "$work"
fi
cat "$out/CACHE-RESULTS.md"
