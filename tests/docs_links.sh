#!/bin/sh
# Every relative link of the Markdown documents named leads somewhere: to a
# file or folder of the tree and, with a #fragment, to a heading of that
# document (its anchor made as GitHub makes it: lower case, spaces to
# hyphens, other punctuation dropped). Links out of the tree (a scheme such
# as https:) and text in code blocks are left alone.
#
#   docs_links.sh DOCUMENT...
set -u
export LC_ALL=C
status=0
# The anchors of a Markdown document, one a line.
anchors() {
	awk '/^```/ { code = !code; next } !code && /^#+ / {
		sub(/^#+ +/, ""); h = tolower($0)
		gsub(/[^a-z0-9 _-]/, "", h); gsub(/ /, "-", h); print h }' "$1"
}
for doc; do
	dir=$(dirname "$doc")
	awk '/^```/ { code = !code; next } !code {
		line = $0; gsub(/`[^`]*`/, "", line)
		while (match(line, /\]\([^) ]+\)/)) {
			print substr(line, RSTART + 2, RLENGTH - 3); line = substr(line, RSTART + RLENGTH)
		}
	}' "$doc" | while IFS= read -r link; do
		case $link in *:*) continue ;; esac
		path=${link%%#*} fragment=
		case $link in *'#'*) fragment=${link#*#} ;; esac
		target=$doc
		[ -z "$path" ] || target=$dir/$path
		if [ ! -e "$target" ]; then
			echo "$doc: a link to $link, which is not there"
			exit 1
		fi
		if [ -n "$fragment" ] && ! anchors "$target" | grep -qxF -- "$fragment"; then
			echo "$doc: a link to $link, whose heading $target lacks"
			exit 1
		fi
	done || status=1
done
[ $status -eq 0 ] && echo "every link of $# documents leads somewhere"
exit $status
