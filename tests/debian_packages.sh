#!/bin/sh
# The Debian packages that the rows named need, one a line, as the tables of
# doc/DEVELOPING.md give them (the tables whose last column is "Debian 12
# packages it needs"; each row names its presets or checks in backticks in
# its first column): that document is the one place where they are listed.
# With no row named, those of every row, which is what CI installs.
#
#   tests/debian_packages.sh [ROW...]     e.g. apt-get install $(tests/debian_packages.sh release test)
set -eu
doc=$(dirname "$0")/../doc/DEVELOPING.md
list=$(awk -v rows="$*" '
	BEGIN { n = split(rows, want, " "); for (i = 1; i <= n; i++) wanted[want[i]] = 1 }
	/^\|/ && /\| *Debian 12 packages it needs *\| *$/ { table = 1; next }
	!/^\|/ { table = 0 }
	table && !/^\|-/ {
		cells = split($0, cell, "|")
		first = cell[2]
		taken = rows == ""
		while (match(first, /`[^`]+`/)) {
			name = substr(first, RSTART + 1, RLENGTH - 2)
			if (name in wanted) { taken = 1; seen[name] = 1 }
			first = substr(first, RSTART + RLENGTH)
		}
		if (taken) {
			packages = cell[cells - 1]
			gsub(/`/, "", packages)
			m = split(packages, word, " ")
			for (i = 1; i <= m; i++) print word[i]
		}
	}
	END {
		for (name in wanted) if (!(name in seen)) { print "no row " name " in the tables of " FILENAME > "/dev/stderr"; bad = 1 }
		exit bad
	}' "$doc")
printf '%s\n' "$list" | sort -u
