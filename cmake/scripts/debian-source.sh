#!/bin/sh
# Fetches a Debian source package, with Debian's patches applied, from the
# mirrors that the machine's own apt uses, with an apt state of its own:
#   debian-source.sh WORKDIR PACKAGE SUITE VERSION-PREFIX
# leaves the unpacked tree in WORKDIR/source and its version in
# WORKDIR/version. SUITE is the release to take it from (its -security
# suite too, where the machine uses a security mirror); the version fetched
# is the newest that begins with VERSION-PREFIX and that the mirror serves
# (a mirror may list a security update whose source it does not carry).
# Needs apt and dpkg-source (dpkg-dev), no
# root: the lists, the cache and the sources list are WORKDIR's. apt checks
# the releases' signatures with the keyring that the machine's sources name
# (Debian's archive keyring where they name none), and the files it fetches
# against the signed indexes.
set -eu
work=$1
package=$2
suite=$3
prefix=$4

mkdir -p "$work/lists/partial" "$work/cache/archives/partial"
work=$(cd "$work" && pwd)
list=$work/sources.list
: >"$list"

default_keyring=/usr/share/keyrings/debian-archive-keyring.gpg

# Debian's mirrors as the machine's sources name them: the URI of each
# entry whose suite is a Debian release, and whether it is the security
# archive. One line each, "URI KEYRING security|main".
mirrors() {
	{
		if [ -f /etc/apt/sources.list ]; then
			cat /etc/apt/sources.list
		fi
		for f in /etc/apt/sources.list.d/*.list; do
			if [ -f "$f" ]; then cat "$f"; fi
		done
	} | awk -v keyring="$default_keyring" '
		$1 == "deb" || $1 == "deb-src" {
			key = keyring
			i = 2
			if ($2 ~ /^\[/) {
				for (; i <= NF; i++) {
					if ($i ~ /^\[?signed-by=/) {
						key = $i
						sub(/^\[?signed-by=/, "", key)
						sub(/\]$/, "", key)
					}
					if ($i ~ /\]$/) { i++; break }
				}
			}
			print $i, key, $(i + 1)
		}'
	for f in /etc/apt/sources.list.d/*.sources; do
		if [ -f "$f" ]; then
			# deb822 stanzas, separated by blank lines.
			awk -v keyring="$default_keyring" '
				function flush() {
					if (uris != "" && suites != "") {
						n = split(uris, u, " ")
						m = split(suites, s, " ")
						for (a = 1; a <= n; a++)
							for (b = 1; b <= m; b++)
								print u[a], (key != "" ? key : keyring), s[b]
					}
					uris = ""; suites = ""; key = ""
				}
				/^[ \t]*#/ { next }
				/^[ \t]*$/ { flush(); next }
				/^URIs:/ { sub(/^URIs:[ \t]*/, ""); uris = $0 }
				/^Suites:/ { sub(/^Suites:[ \t]*/, ""); suites = $0 }
				/^Signed-By:/ { sub(/^Signed-By:[ \t]*/, ""); key = $0 }
				END { flush() }' "$f"
		fi
	done
}

# The release names and aliases that make an entry Debian's.
debian='^(buster|bullseye|bookworm|trixie|forky|duke|sid|oldoldstable|oldstable|stable|testing|unstable)'
mirrors | while read -r uri keyring entry_suite; do
	if ! printf '%s\n' "$entry_suite" | grep -Eq "$debian"; then
		continue
	fi
	# A key given inline, not as a file, is not one apt takes here.
	if [ ! -f "$keyring" ]; then
		keyring=$default_keyring
	fi
	case $entry_suite in
	*-security) echo "deb-src [signed-by=$keyring] $uri $suite-security main" ;;
	*-updates | *-backports) ;;
	*) echo "deb-src [signed-by=$keyring] $uri $suite main" ;;
	esac
done | sort -u >"$list"
if [ ! -s "$list" ]; then
	echo "debian-source.sh: the machine's apt sources name no Debian mirror" >&2
	exit 1
fi

set -- -o Dir::Etc::sourcelist="$list" -o Dir::Etc::sourceparts=- \
	-o Dir::State::Lists="$work/lists" -o Dir::Cache="$work/cache" \
	-o Dir::State::status=/dev/null -o Debug::NoLocking=1 \
	-o APT::Sandbox::User="$(id -un)" -q
apt-get "$@" update
versions=$(apt-cache "$@" showsrc "$package" |
	awk -v prefix="$prefix" '$1 == "Version:" && index($2, prefix) == 1 { print $2 }' |
	sort -uVr)
if [ -z "$versions" ]; then
	echo "debian-source.sh: no $package $prefix* in $suite" >&2
	exit 1
fi
for version in $versions; do
	rm -rf "$work/fetch" "$work/source"
	mkdir "$work/fetch"
	if (cd "$work/fetch" && apt-get "$@" source "$package=$version"); then
		for d in "$work/fetch/$package"-*/; do
			mv "$d" "$work/source"
		done
		echo "$version" >"$work/version"
		exit 0
	fi
	echo "debian-source.sh: $package $version could not be fetched; trying an older one" >&2
done
echo "debian-source.sh: no $package $prefix* could be fetched from $suite" >&2
exit 1
