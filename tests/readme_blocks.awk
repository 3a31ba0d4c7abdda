# The fenced code blocks of a Markdown file (the README, a document of
# doc/), for the scripts that run or lint them: one parser, so that they all
# read the same blocks.
#
#   awk [-v lang=sh] [-v want=ERE] [-v also=ERE] [-v first=1] [-v dir=DIR] \
#       -f tests/readme_blocks.awk DOCUMENT.md
#
# A block is the lines between a line that begins with ``` and the next
# such line. It is taken when its opening fence names the language `lang`
# (any, if unset), and its text matches the extended regular expression
# `want` and also `also` (each any, if unset); with first=1, only the first
# block taken. Each block taken is printed followed by a line "%%", or,
# with dir set, written to DIR/r1.sh, DIR/r2.sh, ... in the order of the
# file, and nothing is printed.
/^```/ {
	if (inside) {
		if (!skip && !(first && taken) && (want == "" || block ~ want) && (also == "" || block ~ also)) {
			taken++
			if (dir != "") {
				file = dir "/r" taken ".sh"
				printf "%s", block > file
				close(file)
			} else
				printf "%s%%%%\n", block
		}
		inside = 0
	} else {
		info = substr($0, 4)
		sub(/^[ \t]+/, "", info)
		sub(/[ \t].*$/, "", info)
		inside = 1
		skip = lang != "" && info != lang
	}
	block = ""
	next
}
inside && !skip { block = block $0 "\n" }
