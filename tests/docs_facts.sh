#!/bin/sh
# Every version that the documents (the README, doc/'s documents, the
# manuals) write out is the project's, and every figure they quote is one
# that bench/run.sh recorded in bench/RESULTS.md: a release or a new
# measurement cannot leave them behind.
#
#   docs_facts.sh VERSION RESULTS.md DOCUMENT...
set -u
version=$1 results=$2
shift 2
export LC_ALL=C
status=0
for doc; do
	# Versions: x.y.z, or x.y.z.w, except GoogleTest's own.
	grep -v GoogleTest "$doc" | grep -oE '[0-9]+\.[0-9]+\.[0-9]+(\.[0-9]+)?' | sort -u | while IFS= read -r v; do
		[ "$v" = "$version" ] || { echo "$doc: version $v, but the project is $version"; exit 1; }
	done || status=1
	# Figures: ratios and times (three decimals), memory in KiB, and the
	# numbers in the last column of a table of images per second.
	{
		grep -oE '(^|[^0-9.])[0-9]+\.[0-9]{3}([^0-9.]|$)' "$doc" | grep -oE '[0-9]+\.[0-9]{3}'
		grep -oE '[0-9]+ KiB' "$doc"
		awk '/images per second/ { t = 1; next } t && /^\|/ { n = split($0, c, "|"); if (c[n-1] ~ /^ *[0-9]+ *$/) print "| " c[n-1] " |"; next } { t = 0 }' "$doc" |
			sed 's/  */ /g'
	} | sort -u | while IFS= read -r f; do
		grep -qF -- "$f" "$results" || { echo "$doc: the figure \"$f\" is not in $results"; exit 1; }
	done || status=1
done
# Verdict lines shown in a document are romtell's own, the name right-aligned
# in 40 columns: indented by four spaces in a text (and perhaps followed by
# more), or in backticks in a Markdown table.
for doc; do
	{
		sed -n 's/^    \([^-]* -- \(GBDK\|ASM\)\)\( .*\)\{0,1\}$/\1/p' "$doc"
		# shellcheck disable=SC2016 # Markdown's backticks, not a command's
		sed -n 's/^| `\(.* -- \(GBDK\|ASM\)\)` |.*/\1/p' "$doc"
	} | while IFS= read -r line; do
		word=${line##* -- } name=${line% -- *}
		name=${name#"${name%%[! ]*}"}
		[ "$line" = "$(printf '%40s -- %s' "$name" "$word")" ] ||
			{ echo "$doc: \"$line\" is not the line romtell writes"; exit 1; }
	done || status=1
done
[ $status -eq 0 ] && echo "every version is $version, every figure is in $results, every verdict line is romtell's"
exit $status
