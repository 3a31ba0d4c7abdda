#!/usr/bin/env bash
# Measures romtell-scan's threads: the default against each --jobs and
# against fd listing the same tree, pinned (taskset) to 1, 2, 5 and all the
# processors, on a warm cache and on a cold one, and writes
# build/bench/JOBS-RESULTS.md. Warm: interleaved rounds (bench/rounds.cpp).
# Cold: the images' data dropped from the page cache before every command
# (bench/evict.c, posix_fadvise), where dropping all the caches is not
# allowed; the folders and inodes stay cached. The same interleaved,
# shuffled rounds, timed here.
#
#   bench/jobs.sh            100,000 images of 32 KiB in 1,000 folders of
#                            100, made under /var/tmp (3.2 GB) and removed
#                            at the end (some minutes)
#   bench/jobs.sh --record   the same, and the results become the threads'
#                            section of bench/RESULTS.md
#   bench/jobs.sh --quick    a smoke run that keeps the script working; its
#                            figures mean nothing and are never recorded
#
# ROMTELL_BENCH_BUILD names the release build folder (default
# build/release). ROMTELL_BENCH_BEFORE may name another romtell-scan, a
# former build: its default is then timed in the same rounds too, as
# "before", and the default held against it.
#
# Needs Linux, util-linux's taskset, fd (Debian's fd-find, fdfind; its rows
# are left out without it) and romtell-scan's libraries: on Debian,
# apt-get install $(tests/debian_packages.sh bench/run.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/record.sh
. bench/record.sh

seed=20270102 record=no quick=no
folders=1000 rounds=10 warmup=1 cold_rounds=3
for arg; do
	case $arg in
	--quick) quick=yes folders=20 rounds=2 warmup=0 cold_rounds=1 ;;
	--record) record=yes ;;
	*) echo "usage: bench/jobs.sh [--quick] [--record]"; exit 2 ;;
	esac
done
[[ $quick == no ]] || record=no
images=$((folders * 100))

build=${ROMTELL_BENCH_BUILD:-build/release}
[[ -f $build/CMakeCache.txt ]] || cmake --preset release -B "$build" >/dev/null
cmake --build "$build" -j2 --target romtell-scan romtell_bench romtell_evict >/dev/null

out=$PWD/build/bench
mkdir -p "$out"
# On the disk, not a tmpfs: the cold cache is the disk's.
work=$(mktemp -d /var/tmp/romtell-jobs.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
cp "$build/romtell-scan" "$build/romtell_bench" "$build/romtell_evict" "$work/bin/"
scan=$work/bin/romtell-scan timer=$work/bin/romtell_bench evict=$work/bin/romtell_evict
before=
if [[ -n ${ROMTELL_BENCH_BEFORE:-} ]]; then
	cp "$ROMTELL_BENCH_BEFORE" "$work/bin/romtell-scan-before"
	before=$work/bin/romtell-scan-before
fi
taskset=$(command -v taskset)
fd=$(command -v fdfind || true)

# ROM-like images of 32 KiB: a 512-byte image of examples/ (its code and
# header), then 0xFF to the end; half GBDK. 100 of them in one block, split
# into each folder in one process.
pad() { cat "$1" && head -c $((32768 - 512)) /dev/zero | tr '\0' '\377'; }
for ((i = 0; i < 100; i++)); do
	if ((i % 2)); then pad examples/gbdk.gb; else pad examples/asm.gb; fi
done >"$work/block"
mkdir "$work/roms"
for ((d = 0; d < folders; d++)); do
	mkdir "$work/roms/d$d"
	split -b 32768 -d -a 2 --additional-suffix=.gb "$work/block" "$work/roms/d$d/game"
done
rm "$work/block"

# The processors, the --jobs for each count: warm, 1 to the count and the
# former default's 32; cold, where waiting threads help, also 2, 4 and 8 a
# processor and 64.
all=$(nproc)
counts=()
for c in 1 2 5 "$all"; do
	((c <= all)) && [[ " ${counts[*]} " != *" $c "* ]] && counts+=("$c")
done
[[ $quick == yes ]] && counts=(1 "$all")
warm_jobs() { seq 1 "$1"; echo 32; }
cold_jobs() { printf '%s\n' 1 "$1" $(($1 * 2)) $(($1 * 4)) $(($1 * 8)) 32 64 | sort -nu; }
[[ $quick == yes ]] && cold_jobs() { printf '%s\n' 1 "$1" | sort -nu; }

line() { local IFS=$'\t'; echo "$*"; }
commands() { # processors, jobs...: the timer's lines
	local c=$1 cpus=0-$(($1 - 1)) j
	shift
	line default "$taskset" -c "$cpus" "$scan" roms
	[[ -z $before ]] || line before "$taskset" -c "$cpus" "$before" roms
	for j; do line "j$j" "$taskset" -c "$cpus" "$scan" -j "$j" roms; done
	[[ -z $fd ]] || line fd "$taskset" -c "$cpus" "$fd" -e gb -j "$c" . roms
}

# The output is the same whatever the threads.
same=yes
"$scan" -j 1 "$work/roms" >"$work/j1.out"
for j in "" "-j 3" "-j 64"; do
	# shellcheck disable=SC2086 # no option, or the option and its value
	"$scan" $j "$work/roms" | cmp -s - "$work/j1.out" || same=no
done

# Warm: every ratio of the default to another command, within each round.
for c in "${counts[@]}"; do
	mapfile -t jobs < <(warm_jobs "$c")
	commands "$c" "${jobs[@]}" >"$work/warm$c.cmds"
	ratios=()
	for j in "${jobs[@]}"; do ratios+=("default/j$j"); done
	[[ -z $fd ]] || ratios+=(default/fd)
	[[ -z $before ]] || ratios+=(default/before)
	(cd "$work" && "$timer" --rounds "$rounds" --warmup "$warmup" --seed "$seed" "warm$c.cmds" \
		"${ratios[@]}") </dev/null >"$work/warm$c.tsv"
done

# Cold: the same rounds, each command after the data is dropped, timed
# from the shell (the timer cannot drop between commands); same tab-
# separated form as the timer's.
cold() { # processors
	local c=$1 r name t0 t1 order
	local -a words
	mapfile -t jobs < <(cold_jobs "$c")
	commands "$c" "${jobs[@]}" >"$work/cold$c.cmds"
	: >"$work/cold$c.runs"
	for ((r = 0; r < cold_rounds; r++)); do
		order=$(shuf --random-source=<(yes "$seed$r") "$work/cold$c.cmds")
		while IFS= read -r l; do
			IFS=$'\t' read -r -a words <<<"$l"
			name=${words[0]}
			"$evict" "$work/roms"
			t0=$EPOCHREALTIME
			(cd "$work" && "${words[@]:1}" >/dev/null 2>&1) </dev/null || true
			t1=$EPOCHREALTIME
			echo "$r $name $(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", (b - a) * 1000 }')"
		done <<<"$order" >>"$work/cold$c.runs"
	done
	# Medians of the times and of each ratio to the default within a round
	# (the 10th to 90th percentile taken as the timer takes them).
	awk '
		function q(list, f,   a, i, j, k, m, v) {
			m = split(list, a, " ")
			for (i = 2; i <= m; i++) {
				v = a[i] + 0
				for (j = i - 1; j > 0 && a[j] + 0 > v; j--) a[j + 1] = a[j]
				a[j + 1] = v
			}
			k = int(f * (m - 1) + 0.5) + 1
			return a[k]
		}
		{ t[$1, $2] = $3; names[$2] = 1; rounds[$1] = 1 }
		END {
			for (n in names) {
				l = ""; s = ""
				for (r in rounds) {
					l = l " " t[r, n]
					if (n != "default") s = s " " t[r, "default"] / t[r, n]
				}
				printf "time\t%s\t%.4f\t%.4f\t%.4f\n", n, q(l, 0.5), q(l, 0.1), q(l, 0.9)
				if (n != "default")
					printf "ratio\tdefault/%s\t%.4f\t%.4f\t%.4f\n", n, q(s, 0.5), q(s, 0.1), q(s, 0.9)
			}
		}' "$work/cold$c.runs" >"$work/cold$c.tsv"
}
for c in "${counts[@]}"; do cold "$c"; done

# field 3 (median), 4 (10th percentile) or 5 (90th) of a time or a ratio
get() { awk -F'\t' -v k="$2" -v n="$3" -v f="${4:-3}" '$1 == k && $2 == n { print $f }' "$work/$1.tsv"; }
# The fastest --jobs of a table, by its median time.
best() { awk -F'\t' '$1 == "time" && $2 ~ /^j/ && (b == "" || $3 < t) { b = $2; t = $3 } END { print b }' "$work/$1.tsv"; }
ratio() { printf '%.3f (%.3f to %.3f)' "$(get "$1" ratio "$2")" "$(get "$1" ratio "$2" 4)" "$(get "$1" ratio "$2" 5)"; }
check() { awk -v v="$(get "$1" ratio "$2")" 'BEGIN { print (v <= 1 ? "met" : "MISSED") }'; }
rows() { # warm or cold
	local c t b
	for c in "${counts[@]}"; do
		t=$1$c b=$(best "$t")
		printf '| %s | %s | %.1f | -j%s, %.1f | %s | %s |' "$1" "$c" "$(get "$t" time default)" \
			"${b#j}" "$(get "$t" time "$b")" "$(ratio "$t" "default/$b")" "$(check "$t" "default/$b")"
		if [[ -n $fd ]]; then
			printf ' %.1f | %s | %s |\n' "$(get "$t" time fd)" "$(ratio "$t" default/fd)" "$(check "$t" default/fd)"
		else
			echo ' | | no fdfind |'
		fi
	done
}
every() { # table: each command's median time
	awk -F'\t' '$1 == "time" { printf "%s%s %.0f", (n++ ? ", " : ""), ($2 ~ /^j/ ? "-" $2 : $2), $3 } END { print "" }' "$work/$1.tsv"
}

cpu=$(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo)
load=$(cut -d' ' -f1-3 /proc/loadavg)
program=romtell-scan
[[ $quick == yes ]] && program="$program, quick run (figures mean nothing)"
{
	echo "# romtell-scan: threads"
	echo
	echo "Measured $(date -u '+%Y-%m-%d %H:%M UTC') by \`bench/jobs.sh\` on $(uname -srm), $cpu, $all cores"
	echo "(load average $load at the end); $program. $images images of 32 KiB (a 512-byte image, then"
	echo "0xFF; half GBDK) in $folders folders of 100, on $(findmnt -no FSTYPE -T "$work") under /var/tmp. Each command pinned with"
	echo "\`taskset -c 0-(N-1)\` to N processors. Warm: $rounds interleaved rounds after $warmup warm-up"
	echo "rounds (bench/rounds.cpp). Cold: $cold_rounds interleaved rounds in an order shuffled anew, each command"
	echo "after the images' data is dropped from the page cache (bench/evict.c: posix_fadvise"
	echo "POSIX_FADV_DONTNEED on each; /proc/sys/vm/drop_caches may not be written here), so every image"
	echo "is read from the disk, its folder and inode still cached. Ratios within each round: median, and"
	echo "the 10th to 90th percentile. fd is \`fdfind -e gb -jN . roms\`, listing the same tree. The output"
	echo "is the same for the default, -j1, -j3 and -j64: $same."
	echo
	echo "| cache | processors | default (ms) | fastest --jobs (ms) | default / fastest | | fd (ms) | default / fd | |"
	echo "|---|---|---|---|---|---|---|---|---|"
	rows warm
	rows cold
	if [[ -n $before ]]; then
		echo
		echo "The default against the former build's default, in the same rounds (no goal):"
		echo
		echo "| cache | processors | before (ms) | default / before |"
		echo "|---|---|---|---|"
		for t in warm cold; do
			for c in "${counts[@]}"; do
				printf '| %s | %s | %.1f | %s |\n' "$t" "$c" "$(get "$t$c" time before)" "$(ratio "$t$c" default/before)"
			done
		done
	fi
	echo
	echo "Every command's median (ms), by the processors it was pinned to:"
	echo
	for c in "${counts[@]}"; do
		echo "- warm, on $c: $(every "warm$c")"
	done
	for c in "${counts[@]}"; do
		echo "- cold, on $c: $(every "cold$c")"
	done
} >"$out/JOBS-RESULTS.md"

if [[ $record == yes ]]; then
	record_section "# romtell-scan: threads" "$out/JOBS-RESULTS.md" "$work"
fi
cat "$out/JOBS-RESULTS.md"
