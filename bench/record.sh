# shellcheck shell=bash
# Sourced by the bench scripts that record a section of bench/RESULTS.md:
#   record_section TITLE FILE SCRATCH
# puts FILE, whose first line is the heading TITLE, in place of the section
# so headed, or at the end where there is none; the other sections stay as
# they are. Works in the folder SCRATCH, the caller's own.
record_section() {
	awk -v title="$1" -v file="$2" '
		function section() { while ((getline l < file) > 0) print l; done = 1 }
		/^# / { skip = ($0 == title) }
		skip && !done { section(); print "" }
		!skip { print }
		END { if (!done) { print ""; section() } }' bench/RESULTS.md >"$3/RESULTS.md"
	cp "$3/RESULTS.md" bench/RESULTS.md
}
