#!/usr/bin/env bash
# What romtell-scan --verify costs against the archivers' own tests of the
# same archives, `unzip -t` and `7z t`, each run once over a folder of
# archives of one image each, in interleaved rounds (bench/rounds.cpp), and
# writes build/bench/VERIFY-RESULTS.md.
#
#   bench/verify.sh            the measurement (a minute or two)
#   bench/verify.sh --quick    a smoke run; its figures mean nothing
#
# ROMTELL_BENCH_BUILD names the release build folder (default build/release).
# Needs zip, unzip and 7z (Debian: zip unzip p7zip-full).
set -euo pipefail
cd "$(dirname "$0")/.."

seed=20261214 archives=100 size=1048576 rounds=20
for arg; do
	case $arg in
	--quick) archives=4 size=65536 rounds=2 ;;
	*) echo "usage: bench/verify.sh [--quick]"; exit 2 ;;
	esac
done

build=${ROMTELL_BENCH_BUILD:-build/release}
cmake --preset release -B "$build" >/dev/null
cmake --build "$build" -j2 --target romtell-scan romtell_bench romtell_romlike >/dev/null

out=$PWD/build/bench
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin" "$work/zips" "$work/7z" "$work/stage"
cp "$build/romtell-scan" "$build/romtell_bench" "$build/romtell_romlike" "$work/bin/"

# Images shaped like real ones (bench/romlike.c), one an archive, deflated
# and LZMA2.
for ((i = 0; i < archives; i++)); do
	"$work/bin/romtell_romlike" "$size" "$i" >"$work/stage/$i.gb"
	(cd "$work/stage" && zip -q -X "$work/zips/$i.zip" "$i.gb" &&
		7z a -bd -y -mx=5 "$work/7z/$i.7z" "$i.gb" >/dev/null)
done

line() { local IFS=$'\t'; echo "$*"; }
{
	line scan-zip "$work/bin/romtell-scan" --verify --no-progress -j 1 zips
	line unzip-t "$(command -v unzip)" -tqq 'zips/*.zip'
	line scan-7z "$work/bin/romtell-scan" --verify --no-progress -j 1 7z
	line 7z-t "$(command -v 7z)" t -bd -bso0 '7z/*.7z'
	line judge-zip "$work/bin/romtell-scan" --no-progress -j 1 zips
} >"$work/verify.cmds"
(cd "$work" && "$work/bin/romtell_bench" --rounds "$rounds" --warmup 1 --seed "$seed" \
	"$work/verify.cmds" scan-zip/unzip-t scan-7z/7z-t scan-zip/judge-zip) \
	</dev/null >"$work/verify.tsv"

get() { awk -F'\t' -v k="$1" -v n="$2" -v f="${3:-3}" '$1 == k && $2 == n { print $f }' "$work/verify.tsv"; }
ratio() { printf '%.3f (%.3f to %.3f)' "$(get ratio "$1")" "$(get ratio "$1" 4)" "$(get ratio "$1" 5)"; }
{
	echo "## romtell-scan --verify"
	echo
	echo "$archives archives of one image of $size bytes shaped like real ones (\`bench/romlike.c\`) each, as zips (deflated by Info-ZIP)"
	echo "and as 7z (LZMA2, 7-Zip's default); $rounds interleaved rounds after 1 warm-up round, on"
	echo "$(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo) (load $(cut -d' ' -f1-3 /proc/loadavg))."
	echo "Each command runs once over the folder, on one thread: \`romtell-scan --verify -j 1\`,"
	echo "\`unzip -tqq 'zips/*.zip'\`, \`7z t '7z/*.7z'\`. Median ratio of the times taken within each"
	echo "round (10th to 90th percentile):"
	echo
	echo "| ratio | measured |"
	echo "|---|---|"
	echo "| \`romtell-scan --verify\` / \`unzip -t\`, zips | $(ratio scan-zip/unzip-t) |"
	echo "| \`romtell-scan --verify\` / \`7z t\`, 7z | $(ratio scan-7z/7z-t) |"
	echo "| \`romtell-scan --verify\` / \`romtell-scan\`, zips | $(ratio scan-zip/judge-zip) |"
} >"$out/VERIFY-RESULTS.md"
cat "$out/VERIFY-RESULTS.md"
