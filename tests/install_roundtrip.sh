#!/bin/sh
# Installs romtell as doc/install.md says, from the release build and from
# the TGZ, into a temporary prefix instead of /usr/local, uninstalls it with
# that document's own commands, and checks that the prefix is as it was
# before.
# Run from the source folder, after the release and tgz workflows. Between
# the install and the uninstall it runs the commands given, if any: building
# the packages then must not spoil the uninstall.
#
#   sh tests/install_roundtrip.sh ['cmake --workflow --preset tgz && ...']
set -u
document=doc/install.md between=${1:-}
if ! [ -f "$document" ] || ! [ -x build/release/romtell ]; then
	echo "run it from the source folder, after the release workflow"
	exit 2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/romtell-install-XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
trap 'exit 1' HUP INT PIPE TERM
prefix=$work/prefix

# The document's first code block that holds the given text and works on
# /usr/local, with that prefix replaced by ours; the build steps are left
# out (they have been run). Blocks that work elsewhere, such as a folder in
# the home folder, are never run.
block() {
	awk -v want="$1" -v also=/usr/local -v first=1 -f tests/readme_blocks.awk "$document" |
		sed -e '/^%%$/d' -e '/^cmake --workflow/d' -e "s|/usr/local|$prefix|g"
}

# A prefix as a system has it: the folders that other programs share, with
# something of theirs in them, and nothing of romtell's.
mkdir -p "$prefix/bin" "$prefix/share/man/man1" "$prefix/share/doc/other"
echo other >"$prefix/bin/other"
echo other >"$prefix/share/doc/other/README"
state() { (cd "$prefix" && find . -print | sort && cat bin/other share/doc/other/README); }
state >"$work/before"

status=0
roundtrip() { # what, the text of its install block, the text of its uninstall block
	install=$(block "$2") uninstall=$(block "$3")
	if [ -z "$install" ] || [ -z "$uninstall" ]; then
		echo "$1: $document has no block with $2, or none with $3"
		status=1
		return
	fi
	case $install$uninstall in
	*"~"* | *HOME*) printf '%s: a block works outside the prefix:\n%s\n%s\n' "$1" "$install" "$uninstall"; status=1; return ;;
	esac
	sh -ec "$install" >/dev/null || { printf '%s: the install failed:\n%s\n' "$1" "$install"; status=1; }
	if ! [ -x "$prefix/bin/romtell" ] || ! [ -f "$prefix/share/doc/romtell/LICENSE" ]; then
		echo "$1: romtell was not installed"
		status=1
	fi
	if [ -n "$between" ]; then sh -ec "$between" >/dev/null 2>&1 || { echo "failed: $between"; status=1; }; fi
	sh -ec "$uninstall" || { printf '%s: the uninstall failed:\n%s\n' "$1" "$uninstall"; status=1; }
	state >"$work/after"
	if ! cmp -s "$work/before" "$work/after"; then
		printf '%s: the prefix is not as it was; uninstalled with:\n%s\n' "$1" "$uninstall"
		diff "$work/before" "$work/after"
		status=1
	fi
}
roundtrip "from source" 'cmake --install build/release' 'done < build/release/install_manifest\.txt'
roundtrip "from the TGZ" 'tar -xzf build/packages/' 'tar -tzf build/packages/'
[ $status -eq 0 ] && echo "installed and uninstalled as $document says: the prefix is as it was"
exit $status
