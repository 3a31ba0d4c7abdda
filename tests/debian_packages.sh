#!/bin/sh
# The Debian packages that the rows named need, one a line, from
# tests/debian-packages.txt (the one list of them). With no row named, those
# of every row, which is what CI installs.
#
#   tests/debian_packages.sh [ROW...]     e.g. apt-get install $(tests/debian_packages.sh release test)
set -eu
list=$(awk -v rows="$*" '
	/^[ \t]*(#|$)/ { next }
	{
		name = $1
		if (name ~ /^@/) { name = substr(name, 2); only[name] = 1 }
		if (name in row) { print FILENAME ":" FNR ": row " name " given twice" > "/dev/stderr"; bad = 1 }
		row[name] = ""
		for (i = 2; i <= NF; i++) row[name] = row[name] " " $i
	}
	# Prints the packages of the row, and of the rows it takes, each once.
	function take(name, depth,    n, word, i) {
		if (!(name in row)) { print "no row " name " in " FILENAME > "/dev/stderr"; bad = 1; return }
		if (depth > 16) { print "rows taking each other at " name " in " FILENAME > "/dev/stderr"; bad = 1; return }
		n = split(row[name], word, " ")
		for (i = 1; i <= n; i++) {
			if (word[i] ~ /^@/) take(substr(word[i], 2), depth + 1)
			else if (!(word[i] in printed)) { printed[word[i]] = 1; print word[i] }
		}
	}
	END {
		if (bad) exit 1
		if (rows == "") { for (name in row) if (!(name in only)) take(name, 0) }
		else { n = split(rows, want, " "); for (i = 1; i <= n; i++) take(want[i], 0) }
		exit bad
	}' "$(dirname "$0")/debian-packages.txt")
printf '%s\n' "$list" | sort
