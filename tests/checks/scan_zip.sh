#!/usr/bin/env bash
# The ZIP's romtell-scan.exe, under wine in a prefix of its own: the records
# that the x86-64 TGZ's romtell-scan gives of a collection of archives and
# names outside ASCII, byte for byte, but for the CR LF that ends each line
# on Windows.
#   tests/checks/scan_zip.sh
# shellcheck source=tests/checks/lib.sh
. "$(dirname "$0")/lib.sh"

# wine's prefix, and its server's folder, in the scratch folder; the server
# is ended however the check ends.
export WINEPREFIX=$scratch/wine WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe=d
wine_tmp=$scratch/wine-tmp
mkdir "$wine_tmp"
check_cleanup() {
	TMPDIR=$wine_tmp wineserver -k 2>/dev/null || true
}

step "the TGZ and the ZIP"
build_packages "$PWD" tgz zip

step "a collection, and the x86-64 TGZ's records of it"
tgz=$(echo build/packages/romtell-*-Linux-x86_64.tar.gz)
tar xzf "$tgz" -C "$scratch"
make_collection "$scratch/collection"
expected=$(collection_records "$scratch/collection" "$scratch/$(basename "$tgz" .tar.gz)/bin/romtell-scan")

step "the ZIP's romtell-scan.exe under wine: the same records, each line ending in CR LF"
unzip -q build/packages/romtell-*.zip -d "$scratch/zip"
# The prefix made first: wine says that it makes it, on standard error.
fresh_home env TMPDIR="$wine_tmp" wineboot --init >/dev/null 2>&1
got=$(collection_records "$scratch/collection" fresh_home env TMPDIR="$wine_tmp" wine "$scratch/zip/romtell-scan.exe")
[[ $(grep -vc $'\r$' <<<"$got") == 0 ]] || fail "a line without CR LF: $got"
diff <(echo "$expected") <(tr -d '\r' <<<"$got") || fail "romtell-scan.exe's records differ from the x86-64 TGZ's"
echo "$(wc -l <<<"$got") records, the same"
