#!/usr/bin/env bash
# Measures what romtell-scan costs on whole collections, side by side with
# its floor (bench/floor.c: the same walk and one read per image, on one
# thread) and with the loops a user would run instead, in interleaved rounds
# (bench/rounds.cpp), and writes build/bench/SCAN-RESULTS.md.
#
#   bench/scan.sh            the full measurement (some minutes)
#   bench/scan.sh --record   the same, and the results become the romtell-scan
#                            section of bench/RESULTS.md
#   bench/scan.sh --quick    a smoke run that keeps the script working; its
#                            figures mean nothing and are never recorded
#   bench/scan.sh --stand-in the floor stands in for romtell-scan (options
#                            dropped): for working on this script while
#                            romtell-scan cannot run; never recorded
#
# ROMTELL_BENCH_BUILD names the release build folder (default build/release,
# configured with the release preset and built here).
#
# Needs Linux, GNU time (/usr/bin/time -f), util-linux's script (a
# pseudo-terminal for the progress line), strace, zip, unzip, and
# romtell-scan's libraries: on Debian, apt-get install
# $(tests/debian_packages.sh bench/run.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/record.sh
. bench/record.sh

seed=20261214 record=no standin=no quick=no
loose=20000 rounds=100 warmup=5 batch_rounds=5
zips=200 zip_rounds=20 small_member=32768 big_member=8388608
widest=100 mem_runs=5 progress_rounds=30
for arg; do
	case $arg in
	--quick)
		quick=yes loose=300 rounds=3 warmup=1 batch_rounds=1
		zips=4 zip_rounds=1 widest=10 mem_runs=1 progress_rounds=2
		;;
	--record) record=yes ;;
	--stand-in) standin=yes ;;
	*) echo "usage: bench/scan.sh [--quick] [--record] [--stand-in]"; exit 2 ;;
	esac
done
[[ $quick == no && $standin == no ]] || record=no

build=${ROMTELL_BENCH_BUILD:-build/release}
cmake --preset release -B "$build" >/dev/null
targets=(romtell romtell_bench romtell_floor)
[[ $standin == yes ]] || targets+=(romtell-scan)
cmake --build "$build" -j2 --target "${targets[@]}" >/dev/null

out=$PWD/build/bench
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Fresh copies of every program timed, as bench/run.sh makes them: an
# executable written hours ago starts slower here than one written minutes ago.
mkdir "$work/bin"
cp "$build/romtell" "$build/romtell_floor" "$work/bin/"
[[ $standin == yes ]] || cp "$build/romtell-scan" "$work/bin/"
timer=$build/romtell_bench
cp "$timer" "$work/timer"
timer=$work/timer
floor=$work/bin/romtell_floor
# romtell on PATH for the loops, as a user has it.
export PATH=$work/bin:$PATH

# romtell-scan's words with options OPTIONS (before the paths), or the
# floor's without them when it stands in.
scan() {
	if [[ $standin == yes ]]; then
		while [[ $# -gt 0 && $1 == -* ]]; do
			case $1 in --jobs | -j) shift 2 ;; *) shift ;; esac
		done
		printf '%s\n' "$floor" "$@"
	else
		printf '%s\n' "$work/bin/romtell-scan" "$@"
	fi
}
# One command a line for the timer: its name, then its words, tab-separated.
line() { local IFS=$'\t'; echo "$*"; }
cmd() { # name, words...: the timer's line
	local name=$1
	shift
	line "$name" "$@"
}
scan_cmd() { # name, scan's arguments
	local name=$1 words
	shift
	mapfile -t words < <(scan "$@")
	line "$name" "${words[@]}"
}

# Images of 512 bytes, written by the shell's own printf (no process per
# file): the project's two examples, as printf formats.
fmt() { od -An -v -to1 "$1" | tr -s ' \n' '  ' | sed 's/^ //; s/ $//; s/ /\\0/g; s/^/\\0/'; }
gbdk=$(fmt examples/gbdk.gb) asm=$(fmt examples/asm.gb)
image() { # path, number: GBDK when the number is odd
	if (($2 % 2)); then printf %b "$gbdk" >"$1"; else printf %b "$asm" >"$1"; fi
}

# a. Loose images in nested folders: 20 folders of 10 subfolders each, the
# names' extensions in four cases, and a file in ten that is no image.
mkdir -p "$work/loose"
(
	cd "$work/loose"
	exts=(gb GBC Gb sgb)
	for ((i = 0; i < loose; i++)); do
		d=roms/set$((i % 20))/part$((i / 20 % 10))
		[[ -d $d ]] || mkdir -p "$d"
		image "$d/game$i.${exts[i % 4]}" "$i"
		((i % 10)) || printf 'notes\n' >"$d/notes$i.txt"
	done
)
# The floor does the same work as romtell-scan only if it writes the same.
same_output=yes
(cd "$work/loose" && "$floor" roms >"$work/floor.out")
for jobs in "--jobs 1" ""; do
	# shellcheck disable=SC2086 # no option, or the option and its value
	mapfile -t words < <(scan $jobs roms)
	(cd "$work/loose" && "${words[@]}" >"$work/scan.out" 2>/dev/null) || true
	cmp -s "$work/floor.out" "$work/scan.out" || same_output=no
done

find=$(command -v find)
# shellcheck disable=SC2016 # for the shell that find starts
batched=("$find" roms -type f '(' -iname '*.gb' -o -iname '*.gbc' -o -iname '*.sgb' ')'
	-exec sh -c 'for f; do romtell "$f"; done' sh '{}' +)
{
	scan_cmd scan-j1 --jobs 1 roms
	scan_cmd scan roms
	cmd floor "$floor" roms
} >"$work/loose.cmds"
(cd "$work/loose" && "$timer" --rounds "$rounds" --warmup "$warmup" --seed "$seed" "$work/loose.cmds" \
	scan-j1/floor scan/floor) </dev/null >"$work/loose.tsv"
{
	scan_cmd scan roms
	cmd batched "${batched[@]}"
} >"$work/batched.cmds"
(cd "$work/loose" && "$timer" --rounds "$batch_rounds" --warmup 0 --seed "$seed" "$work/batched.cmds" \
	scan/batched) </dev/null >"$work/batched.tsv"

# b. Zips of one image each: a member of 32 KiB and one of 8 MiB, deflated.
# Random bytes would be stored, not deflated, so the members are random
# letters of a 16-letter alphabet (about half compressible), from a 64 KiB
# block repeated: deflate sees 32 KiB back, so the repeats do not help it,
# and inflating the member is the work of its whole length.
mkdir -p "$work/zips/z32" "$work/zips/z8" "$work/members"
awk -v seed="$seed" 'BEGIN { srand(seed); for (i = 0; i < 65536; i++) printf "%c", 97 + int(rand() * 16) }' \
	>"$work/block"
member() { # example, size, output
	local rest=$(($2 - 32)) k
	{
		head -c 32 "$1"
		for ((k = 0; k < rest / 65536; k++)); do cat "$work/block"; done
		head -c $((rest % 65536)) "$work/block"
	} >"$3"
}
for kind in gbdk asm; do
	for size in "$small_member" "$big_member"; do
		member "examples/$kind.gb" "$size" "$work/members/game.gb"
		(cd "$work/members" && zip -q -X "$kind-$size.zip" game.gb)
	done
done
for ((i = 0; i < zips; i++)); do
	if ((i % 2)); then kind=gbdk; else kind=asm; fi
	cp "$work/members/$kind-$small_member.zip" "$work/zips/z32/$i.zip"
	cp "$work/members/$kind-$big_member.zip" "$work/zips/z8/$i.zip"
done
zip_method=$(unzip -v "$work/members/asm-$big_member.zip" | awk '$8 == "game.gb" { print "stored as " $2 ", " $3 " bytes, " $4 " saved," }')
zip_loop() { # folder
	# shellcheck disable=SC2016 # for the shell that find starts
	cmd "loop-$1" "$find" "$1" -type f -iname '*.zip' -exec sh -c 'unzip -p "$1" | romtell /dev/stdin' sh '{}' ';'
}
{
	scan_cmd scan-z32 z32
	scan_cmd scan-z8 z8
	zip_loop z32
	zip_loop z8
} >"$work/zips.cmds"
(cd "$work/zips" && "$timer" --rounds "$zip_rounds" --warmup 1 --seed "$seed" "$work/zips.cmds" \
	scan-z32/loop-z32 scan-z8/loop-z8 scan-z8/scan-z32) </dev/null >"$work/zips.tsv"

# c. Memory: 10,000 and 100,000 images, in trees of folders ten wide and two
# and three deep, with the same number of images (the widest folder) in
# every folder at the bottom.
tree() { # folder, depth, images in each bottom folder
	local i
	mkdir -p "$1"
	if (($2 == 0)); then
		for ((i = 0; i < $3; i++)); do image "$1/game$i.gb" "$i"; done
		return
	fi
	for ((i = 0; i < 10; i++)); do tree "$1/d$i" $(($2 - 1)) "$3"; done
}
tree "$work/mem2/roms" 2 "$widest"
tree "$work/mem3/roms" 3 "$widest"
small_tree=$((100 * widest)) big_tree=$((1000 * widest))
rss() { # folder, scan's options: peak resident memory in KiB
	local dir=$1 words
	shift
	mapfile -t words < <(scan "$@" roms)
	(cd "$dir" && /usr/bin/time -f %M "${words[@]}" 2>&1 >/dev/null | tail -1)
}
# Interleaved, the order of each pair drawn from the fixed seed.
RANDOM=$seed
rss_small=() rss_big=() rss_small_j1=() rss_big_j1=()
for ((i = 0; i < mem_runs; i++)); do
	if ((RANDOM % 2)); then
		rss_small+=("$(rss "$work/mem2")") rss_big+=("$(rss "$work/mem3")")
	else
		rss_big+=("$(rss "$work/mem3")") rss_small+=("$(rss "$work/mem2")")
	fi
	rss_small_j1+=("$(rss "$work/mem2" --jobs 1)") rss_big_j1+=("$(rss "$work/mem3" --jobs 1)")
done
rss_floor=$(cd "$work/mem3" && /usr/bin/time -f %M "$floor" roms 2>&1 >/dev/null | tail -1)
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
spread() { printf '%s\n' "$@" | sort -n | awk 'NR == 1 { lo = $1 } { hi = $1 } END { print lo " to " hi }'; }

# d. The progress line: romtell-scan with standard error on a
# pseudo-terminal (util-linux's script), standard output to /dev/null, with
# the line on and with --no-progress; the same wrapper around both.
export SHELL=/bin/sh
pty_cmd() { # name, scan's options
	local name=$1 words
	shift
	mapfile -t words < <(scan "$@" roms)
	cmd "$name" "$(command -v script)" -qec "$(printf '%q ' exec "${words[@]}")>/dev/null" /dev/null
}
{
	pty_cmd progress
	pty_cmd no-progress --no-progress
} >"$work/progress.cmds"
(cd "$work/mem3" && "$timer" --rounds "$progress_rounds" --warmup 1 --seed "$seed" "$work/progress.cmds" \
	progress/no-progress) </dev/null >"$work/progress.tsv"
# That the line was there at all: the summary it ends with.
mapfile -t words < <(scan roms)
progress_seen=no
if (cd "$work/mem3" && script -qec "$(printf '%q ' exec "${words[@]}")>/dev/null" /dev/null </dev/null) |
	grep -aq " failed, in "; then
	progress_seen=yes
fi

# 5. The system calls of romtell-scan, one thread and the default, on a small
# collection: those that name an image (by path or by a descriptor on one;
# strace -y), counted per image; and every call of the run, per image.
mkdir -p "$work/sys"
tree "$work/sys/roms" 1 10
sys_images=100
syscalls() { # label, words...
	local label=$1 log=$work/sys/strace.log
	shift
	(cd "$work/sys" && strace -f -y -qq -o "$log" "$@" roms >/dev/null 2>&1) || true
	awk -v n="$sys_images" -v label="$label" '
		{ sub(/^[0-9]+ +/, "") }
		/^<\.\.\. / { next }
		{ all++; name = $0; sub(/\(.*/, "", name) }
		tolower($0) ~ /\.(gb|gbc|sgb)[>"]/ { on[name]++ }
		END {
			s = ""
			for (k in on) s = s sprintf("%s%s %.2f", (s == "" ? "" : ", "), k, on[k] / n)
			printf "| %s | %s | %.2f |\n", label, s, all / n
		}' "$log"
}
syscall_rows=$(
	mapfile -t w1 < <(scan --jobs 1)
	mapfile -t wd < <(scan)
	syscalls "romtell-scan --jobs 1" "${w1[@]}"
	syscalls "romtell-scan" "${wd[@]}"
	syscalls "floor" "$floor"
)

# field 3 (median), 4 (10th percentile) or 5 (90th) of a time or a ratio
get() { awk -F'\t' -v k="$2" -v n="$3" -v f="${4:-3}" '$1 == k && $2 == n { print $f }' "$work/$1.tsv"; }
ms() { printf '%.1f' "$(get "$1" time "$2")"; }
ratio() { printf '%.3f (%.3f to %.3f)' "$(get "$1" ratio "$2")" "$(get "$1" ratio "$2" 4)" "$(get "$1" ratio "$2" 5)"; }
check() { awk -v v="$(get "$1" ratio "$2")" -v goal="$3" 'BEGIN { print (v <= goal ? "met" : "MISSED") }'; }
row() { # table, ratio, goal, what
	echo "| $4 | <= $3 | $(ratio "$1" "$2") | $(check "$1" "$2" "$3") |"
}
m_small=$(median "${rss_small[@]}") m_big=$(median "${rss_big[@]}")
m_small_j1=$(median "${rss_small_j1[@]}") m_big_j1=$(median "${rss_big_j1[@]}")
# No more on the big tree than on the small one: the median of the big
# tree's runs within the spread of the small tree's (the peak of a threaded
# run moves by some pages from run to run).
small_max=$(printf '%s\n' "${rss_small[@]}" | sort -n | tail -1)
mem_flat=$( ((m_big <= small_max)) && echo met || echo MISSED)
mem_cap=$( ((m_big <= 32768 && m_small <= 32768)) && echo met || echo MISSED)

cpu=$(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo)
load=$(cut -d' ' -f1-3 /proc/loadavg)
program="romtell-scan"
[[ $standin == yes ]] && program="the floor standing in for romtell-scan (figures mean nothing)"
[[ $quick == yes ]] && program="$program, quick run (figures mean nothing)"
{
	echo "# romtell-scan: cost of a scan"
	echo
	echo "Measured $(date -u '+%Y-%m-%d %H:%M UTC') by \`bench/scan.sh\` on $(uname -srm), $cpu, $(nproc) cores"
	echo "(load average $load at the end); $program."
	echo "Each table comes from interleaved rounds: each round runs every command once, as a process of"
	echo "its own, in an order shuffled anew (seed $seed), with a warm page cache, standard output and"
	echo "standard error to /dev/null for every command alike. Ratios are taken within each round; the"
	echo "tables give their median and, in brackets, the 10th to 90th percentile. The floor is"
	echo "\`bench/floor.c\`: the same walk, one open, one 16-byte read at 16 and one close per image, on"
	echo "one thread, printing the same lines (same output as romtell-scan's here: $same_output)."
	echo
	echo "Loose images: $loose images of 512 bytes (half GBDK) in 200 folders two deep, names ending in"
	echo ".gb, .GBC, .Gb and .sgb, a text file beside every tenth; $rounds rounds after $warmup warm-up"
	echo "rounds ($batch_rounds rounds for the batched loop, which starts a process per image)."
	echo "The batched loop is \`find roms -type f \\( -iname '*.gb' -o -iname '*.gbc' -o -iname '*.sgb' \\) -exec sh -c 'for f; do romtell \"\$f\"; done' sh {} +\`."
	echo
	echo "| command | median (ms) |"
	echo "|---|---|"
	echo "| \`romtell-scan --jobs 1 roms\` | $(ms loose scan-j1) |"
	echo "| \`romtell-scan roms\` (default threads) | $(ms loose scan) |"
	echo "| floor | $(ms loose floor) |"
	echo "| batched loop | $(ms batched batched) |"
	echo
	echo "| ratio | goal | measured | |"
	echo "|---|---|---|---|"
	row loose scan-j1/floor 1.25 "romtell-scan --jobs 1 / floor"
	row loose scan/floor 0.8 "romtell-scan / floor"
	row batched scan/batched 0.02 "romtell-scan / batched loop"
	echo
	echo "Zips: $zips zips of one deflated image each, with members of $small_member bytes and, apart,"
	echo "of $big_member bytes (a 32-byte header, then random letters of 16; the big member"
	echo "$zip_method in its zip); $zip_rounds rounds after 1 warm-up round. The loop is"
	echo "\`find roms -type f -iname '*.zip' -exec sh -c 'unzip -p \"\$1\" | romtell /dev/stdin' sh {} \\;\`."
	echo
	echo "| command | median (ms) |"
	echo "|---|---|"
	echo "| \`romtell-scan\`, 32 KiB members | $(ms zips scan-z32) |"
	echo "| \`romtell-scan\`, 8 MiB members | $(ms zips scan-z8) |"
	echo "| loop, 32 KiB members | $(ms zips loop-z32) |"
	echo "| loop, 8 MiB members | $(ms zips loop-z8) |"
	echo
	echo "| ratio | goal | measured | |"
	echo "|---|---|---|---|"
	row zips scan-z32/loop-z32 0.05 "romtell-scan / loop, 32 KiB members"
	row zips scan-z8/loop-z8 0.05 "romtell-scan / loop, 8 MiB members"
	row zips scan-z8/scan-z32 1.2 "romtell-scan, 8 MiB members / 32 KiB members"
	echo
	echo "Memory: peak resident memory (GNU time's %M) of \`romtell-scan roms\` on $small_tree and on"
	echo "$big_tree images of 512 bytes, in trees of folders ten wide, two and three deep, with $widest images"
	echo "in each bottom folder (the widest folder, alike in both); median of $mem_runs interleaved runs,"
	echo "their range in brackets. \"No more\" means the median on the big tree is within the range on"
	echo "the small one. The floor on the big tree: $rss_floor KiB."
	echo
	echo "| images | default threads (KiB) | --jobs 1 (KiB) |"
	echo "|---|---|---|"
	echo "| $small_tree | $m_small ($(spread "${rss_small[@]}")) | $m_small_j1 ($(spread "${rss_small_j1[@]}")) |"
	echo "| $big_tree | $m_big ($(spread "${rss_big[@]}")) | $m_big_j1 ($(spread "${rss_big_j1[@]}")) |"
	echo
	echo "| goal | |"
	echo "|---|---|"
	echo "| <= 32768 KiB | $mem_cap |"
	echo "| no more on $big_tree images than on $small_tree | $mem_flat |"
	echo
	echo "Progress: \`romtell-scan roms\` on the $big_tree images with standard error on a pseudo-terminal"
	echo "(\`script -qec 'romtell-scan roms >/dev/null' /dev/null\`; the line was drawn: $progress_seen), against the"
	echo "same with \`--no-progress\`; $progress_rounds rounds after 1 warm-up round."
	echo
	echo "| ratio | goal | measured | |"
	echo "|---|---|---|---|"
	row progress progress/no-progress 1.02 "progress line / --no-progress"
	echo
	echo "System calls (strace -f -y) on $sys_images images in 10 folders: those naming an image, by"
	echo "path or by a descriptor open on one, and all calls of the run, per image."
	echo
	echo "| program | calls on an image, per image | all calls, per image |"
	echo "|---|---|---|"
	echo "$syscall_rows"
} >"$out/SCAN-RESULTS.md"

if [[ $record == yes ]]; then
	record_section "# romtell-scan: cost of a scan" "$out/SCAN-RESULTS.md" "$work"
fi
cat "$out/SCAN-RESULTS.md"
