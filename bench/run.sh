#!/usr/bin/env bash
# Measures what one run of romtell costs, side by side with the process floor
# and with what a user would run instead, and writes bench/RESULTS.md.
#
#   bench/run.sh           1,000 runs per command; 10,000 images for the
#                          collection figures (a few minutes)
#   bench/run.sh --quick   a smoke run that keeps the script working; its
#                          figures mean nothing and RESULTS.md is left alone
#
# Needs: hyperfine, strace, file, /usr/bin/time (Debian: hyperfine strace file time).
set -euo pipefail
cd "$(dirname "$0")/.."

runs=1000 warmup=50 images=10000 results=bench/RESULTS.md
if [[ ${1-} == --quick ]]; then
	runs=10 warmup=2 images=200 results=build/bench-quick.md
fi

[[ -x build/release/romtell ]] || cmake --workflow --preset release >/dev/null
romtell=$PWD/build/release/romtell

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The floor: a process that does nothing, linked the same way as romtell.
echo 'int main(void) { return 0; }' | cc -x c -O2 -static -o "$work/noop" -

img=$work/small.gb
cp examples/gbdk.gb "$img"
tail -c +17 "$img" | head -c 16 >"$work/signature"
# Same header, 4 GiB long, sparse: the cost must not follow the size.
big=$work/big.gb
cp "$img" "$big"
truncate -s 4G "$big"

hyperfine -N -i --style basic --warmup "$warmup" --runs "$runs" \
	--export-csv "$work/runs.csv" \
	-n romtell "$romtell $img" \
	-n noop "$work/noop" \
	-n cmp "cmp -s -i 16:0 -n 16 $img $work/signature" \
	-n file "file $img" \
	-n romtell-4GiB "$romtell $big" >"$work/hyperfine.log"

# median in milliseconds, by name
median() { awk -F, -v n="$1" '$1 == n { printf "%.3f", $4 * 1000 }' "$work/runs.csv"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
check() { awk -v v="$1" -v goal="$2" 'BEGIN { print (v <= goal ? "met" : "MISSED") }'; }

m_romtell=$(median romtell) m_noop=$(median noop) m_cmp=$(median cmp)
m_file=$(median file) m_big=$(median romtell-4GiB)
r_noop=$(ratio "$m_romtell" "$m_noop") r_cmp=$(ratio "$m_romtell" "$m_cmp")
r_file=$(ratio "$m_romtell" "$m_file") r_big=$(ratio "$m_big" "$m_romtell")
rss=$(/usr/bin/time -f %M "$romtell" "$img" 2>&1 >/dev/null)

# Every system call on the image's descriptor, from the open to the close.
strace -qq -o "$work/trace" -e trace=%file,%desc "$romtell" "$img" >/dev/null
calls=$(awk -v img="$img" '
	index($0, "\"" img "\"") && /open/ { fd = $NF; print; next }
	fd != "" && $0 ~ "^[a-z0-9_]+\\(" fd "[,)]" { print; if ($0 ~ /^close/) fd = "" }
' "$work/trace")
# One open, one positioning to 16, one read of 16 bytes, one close; an
# fstat on the open handle is the only other call allowed.
io_goal=MISSED
if [[ $(grep -c '^open' <<<"$calls") == 1 && $(grep -c '^close' <<<"$calls") == 1 &&
	$(grep -cE '^lseek\([0-9]+, 16, SEEK_SET\) += 16$' <<<"$calls") == 1 &&
	$(grep -c '^read' <<<"$calls") == 1 && $(grep -cE '^read\(.*, 16\) += 16$' <<<"$calls") == 1 &&
	-z $(grep -vE '^(open|close|lseek|read|newfstatat|fstat)' <<<"$calls") ]]; then
	io_goal=met
fi

# Collections: many small images, one process per image.
mkdir "$work/roms"
for ((i = 0; i < images; i++)); do
	if ((i % 2)); then cp examples/gbdk.gb "$work/roms/$i.gb"; else cp examples/asm.gb "$work/roms/$i.gb"; fi
done
hyperfine -N -i --style basic --runs 3 --export-csv "$work/collection.csv" \
	-n find-exec "find $work/roms -name *.gb -exec $romtell {} ;" \
	-n xargs-parallel "bash -c 'find $work/roms -name \"*.gb\" -print0 | xargs -0 -n1 -P$(nproc) $romtell'" \
	-n find-exec-cmp "find $work/roms -name *.gb -exec cmp -s -i 16:0 -n 16 {} $work/signature ;" \
	>"$work/collection.log"
per_second() { awk -F, -v n="$1" -v k="$images" '$1 == n { printf "%.0f", k / $4 }' "$work/collection.csv"; }

cpu=$(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo)
{
	echo "# romtell: cost of a run"
	echo
	echo "Measured $(date -u '+%Y-%m-%d %H:%M UTC') by \`bench/run.sh\` on $(uname -srm), $cpu, $(nproc) cores;"
	echo "$(hyperfine --version), $runs runs per command after $warmup warm-up runs, medians."
	echo
	echo "| command | median (ms) |"
	echo "|---|---|"
	echo "| \`romtell small.gb\` (512 bytes) | $m_romtell |"
	echo "| static no-op process | $m_noop |"
	echo "| \`cmp -s -i 16:0 -n 16 small.gb signature\` | $m_cmp |"
	echo "| \`file small.gb\` | $m_file |"
	echo "| \`romtell big.gb\` (4 GiB, sparse) | $m_big |"
	echo
	echo "| goal | measured | |"
	echo "|---|---|---|"
	echo "| romtell / no-op <= 1.10 | $r_noop | $(check "$r_noop" 1.10) |"
	echo "| romtell / cmp <= 0.60 | $r_cmp | $(check "$r_cmp" 0.60) |"
	echo "| romtell / file <= 0.40 | $r_file | $(check "$r_file" 0.40) |"
	echo "| 4 GiB image / small image <= 1.05 | $r_big | $(check "$r_big" 1.05) |"
	echo "| peak resident memory <= 1024 KiB | $rss KiB | $(check "$rss" 1024) |"
	echo "| the image: opened once, read once (16 bytes at 16), closed | see below | $io_goal |"
	echo
	echo "System calls on the image (strace):"
	echo
	echo '```'
	echo "$calls"
	echo '```'
	echo
	echo "Collections: $images images of 512 bytes, half of them GBDK, one process per image, mean of 3 passes."
	echo
	echo "| loop | images per second |"
	echo "|---|---|"
	echo "| \`find DIR -name '*.gb' -exec romtell {} \\;\` | $(per_second find-exec) |"
	echo "| \`find DIR -name '*.gb' -print0 \\| xargs -0 -n1 -P\"\$(nproc)\" romtell\` | $(per_second xargs-parallel) |"
	echo "| \`find DIR -name '*.gb' -exec cmp -s -i 16:0 -n 16 {} SIGNATURE \\;\` | $(per_second find-exec-cmp) |"
} >"$results"
cat "$results"
