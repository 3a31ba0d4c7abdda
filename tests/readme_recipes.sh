#!/bin/sh
# Runs every collection recipe of the documents and the manual (the
# documents' code blocks that work on "roms": doc/recipes.md's with romtell
# alone, the README's with romtell-scan; the manual's commands after a
# "$ find roms" prompt) on a small collection made anew for each, and checks
# what each one prints and, for the ones that sort or copy, where every file
# ends up. The romtell-scan blocks are checked against SCAN, where it is
# built; without it they are named as not checked.
#
#   readme_recipes.sh DOCUMENT... -- MANUAL.1 PROGRAM [SCAN]
#   e.g. readme_recipes.sh README.md doc/recipes.md -- doc/romtell.1.in build/test/romtell build/test/romtell-scan
#
# The program runs through ROMTELL_LAUNCHER (its words one a line), as in the
# other cases. Exits 77, which ctest takes for a skip, where a tool that the
# recipes use is missing, and says which.
set -u
# The documents one a line (a name may hold a space), then the rest; each
# path made absolute, since the recipes run elsewhere. The arguments stay as
# they are, for the run as nobody below.
documents='' manual='' program='' scan='' after=''
for a; do
	if [ -z "$after" ] && [ "$a" = -- ]; then after=1; continue; fi
	case $a in /* | '') ;; *) a=$PWD/$a ;; esac
	if [ -z "$after" ]; then documents=${documents:+$documents
}$a
	elif [ -z "$manual" ]; then manual=$a
	elif [ -z "$program" ]; then program=$a
	else scan=$a
	fi
done
if [ -z "$documents" ] || [ -z "$program" ]; then
	echo "usage: readme_recipes.sh DOCUMENT... -- MANUAL.1 PROGRAM [SCAN]"
	exit 2
fi
# The one parser of the documents' code blocks, beside this script.
blocks=$(cd "$(dirname "$0")" && pwd)/readme_blocks.awk
export LC_ALL=C

# Unreadable files and folders are only unreadable to someone other than
# root: as root, the test goes on as nobody where it can, which needs a
# temporary folder that nobody may write in (not one under /root, say).
tmp=${TMPDIR:-/tmp}
# shellcheck disable=SC2016 # expanded by the inner shell
nobody_reads() { # what the test needs, readable (and runnable) by nobody
	setpriv --reuid=65534 --regid=65534 --clear-groups \
		test -r "$manual" -a -x "$program" -a -x "${scan:-$program}" -a -w "$tmp" -a -x "$tmp" 2>/dev/null &&
		printf '%s\n' "$documents" | setpriv --reuid=65534 --regid=65534 --clear-groups \
			sh -c 'while IFS= read -r d; do test -r "$d" || exit 1; done' 2>/dev/null
}
if [ "$(id -u)" = 0 ] && [ -z "${ROMTELL_RECIPES_AS:-}" ] &&
	command -v setpriv >/dev/null 2>&1 && nobody_reads; then
	ROMTELL_RECIPES_AS=nobody exec setpriv --reuid=65534 --regid=65534 --clear-groups sh "$0" "$@"
fi

# No nproc: the recipes must do without it, and so does their test.
for tool in find xargs wc sort tr sed awk cmp dd zip unzip ${scan:+jq}; do
	command -v "$tool" >/dev/null 2>&1 || { echo "skipped: the recipes need $tool, which is missing"; exit 77; }
done

work=$(mktemp -d "$tmp/romtell-recipes-XXXXXX") || exit 1
trap 'chmod -R u+rwx "$work"; rm -rf "$work"' EXIT
trap 'exit 1' HUP INT PIPE TERM
cd "$work" || exit 1

# romtell and romtell-scan by name, as the documents' reader has them: a link
# to each program, which runs where the program lies even when TMPDIR is
# mounted noexec; a script where a launcher starts the program, which such
# a TMPDIR keeps from running (126, the shell's word for that).
mkdir bin
launch() { # NAME PROGRAM
	if [ -z "${ROMTELL_LAUNCHER:-}" ]; then
		ln -s "$2" "bin/$1"
		return
	fi
	{
		echo '#!/bin/sh'
		printf 'exec'
		printf '%s\n' "${ROMTELL_LAUNCHER:-}" | while IFS= read -r word; do
			[ -n "$word" ] && printf " '%s'" "$word"
		done
		printf " '%s' \"\$@\"\n" "$2"
	} >"bin/$1"
	chmod +x "bin/$1"
}
launch romtell "$program"
[ -z "$scan" ] || launch romtell-scan "$scan"
PATH=$work/bin:$PATH
romtell </dev/null >/dev/null 2>&1
[ $? != 126 ] || { echo "skipped: the scripts that start romtell through ROMTELL_LAUNCHER cannot run from $work"; exit 77; }

gbdk() { { head -c 16 /dev/zero; printf '\200\100\040\020\010\004\002\001\001\002\004\010\020\040\100\200'; head -c 32 /dev/zero; } >"$1"; }
asm() { head -c 64 /dev/zero >"$1"; }
newline='roms/new
line.gb'

# The collection, in the current folder: images under every name the
# recipes promise to find, and what they must pass over or report: other
# extensions, a directory named like an image, a symbolic link, an
# unreadable image, an unreadable folder, and zips holding one image, none,
# two, one with a name that unzip would take for a pattern, one with a name
# that it would take for an option (after another member, which unzip would
# write first), an encrypted one, one that fails its checksum beyond the
# bytes that decide, and a file that only calls itself a zip. Two names
# hold what a grep of the lines would trip on.
collection() {
	mkdir -p roms/sub roms/dir.gb roms/shut roms/z zipping
	gbdk roms/a.gb
	gbdk roms/B.GBC
	gbdk "$newline"
	asm roms/sub/c.sgb
	asm roms/d.Gb
	asm 'roms/x -- GBDK.gb'
	gbdk roms/e.txt
	gbdk roms/f.gba
	gbdk roms/shut/g.gb
	ln -s a.gb roms/link.gb
	gbdk roms/locked.gb
	(
		cd zipping || exit 1
		gbdk h.gb && asm i.GBC && gbdk 'j[1].gb' && gbdk ./-dx.gb && echo notes >notes.txt
		zip -q ../roms/z/one.zip h.gb notes.txt
		zip -q ../roms/z/asm.ZIP i.GBC
		zip -q ../roms/z/odd.zip 'j[1].gb'
		zip -q ../roms/z/none.zip notes.txt
		zip -q ../roms/z/two.zip h.gb i.GBC
		zip -q ../roms/z/dash.zip notes.txt -- -dx.gb
		zip -q -P secret ../roms/z/enc.zip h.gb
		# Stored, with no extra field: h.gb's byte 40 is at 30 + 4 + 40.
		zip -q -X -0 ../roms/z/crc.zip h.gb
		printf '\377' | dd of=../roms/z/crc.zip bs=1 seek=74 conv=notrunc 2>/dev/null
	)
	rm -r zipping
	asm roms/z/bad.zip
	chmod 000 roms/locked.gb roms/shut
}

# What each recipe must find: -type f passes over the link; root reads the
# locked image and folder all the same.
mkdir probe && (cd probe && collection)
if [ -r probe/roms/locked.gb ]; then
	good="roms/a.gb roms/B.GBC NEWLINE roms/locked.gb roms/shut/g.gb" failed="" shut=""
else
	good="roms/a.gb roms/B.GBC NEWLINE" failed="roms/locked.gb" shut="roms/shut"
fi
asms="roms/sub/c.sgb roms/d.Gb roms/x__--__GBDK.gb"
chmod -R u+rwx probe && rm -rf probe
each() { # each path of a list, NEWLINE standing for the name that holds one
	for p in $1; do
		[ "$p" = NEWLINE ] && p=$newline
		printf '%s\n' "$p" | sed 's/__/ /g'
	done
}
lines() { # the lines that romtell writes for the whole collection
	each "$good" | while IFS= read -r p; do
		[ "$p" = roms/new ] && continue
		[ "$p" = line.gb ] && p=$newline
		printf '%40s -- GBDK\n' "$p"
	done
	each "$asms" | while IFS= read -r p; do printf '%40s -- ASM\n' "$p"; done
	for p in $failed; do printf 'Error opening file: %s\n' "$p"; done
}
folder() { # find's word on the unreadable folder, whatever the find
	for p in $shut; do echo "find could not read $p"; done
}
moved() { # where the sorting recipe leaves every file
	{
		each "$good" | sed 's,^roms/,sorted/GBDK/,; s,^sorted/GBDK/a\.gb$,roms/a.gb,'
		echo sorted/GBDK/a.gb
		each "$asms" | sed 's,^roms/,sorted/ASM/,'
		echo roms/e.txt; echo roms/f.gba; echo roms/link.gb
		for p in $failed; do echo "$p"; done
		for p in one.zip asm.ZIP odd.zip none.zip two.zip bad.zip dash.zip enc.zip crc.zip; do echo "roms/z/$p"; done
	} | tr '\n' '\0'
}

# What romtell-scan finds in the collection, in the order of its walk: calls
# $1 NAME WORD for each image and failure, WORD being GBDK, ASM or "!"
# and the reason; with --no-archives in the recipe, the archives' records
# are left out.
scanned() {
	"$1" roms/B.GBC GBDK
	"$1" roms/a.gb GBDK
	"$1" roms/d.Gb ASM
	if [ -n "$failed" ]; then "$1" roms/locked.gb '!Permission denied'; else "$1" roms/locked.gb GBDK; fi
	"$1" "$newline" GBDK
	if [ -n "$shut" ]; then "$1" roms/shut '!Permission denied'; else "$1" roms/shut/g.gb GBDK; fi
	"$1" roms/sub/c.sgb ASM
	"$1" 'roms/x -- GBDK.gb' ASM
	case $recipe in *--no-archives*) return ;; esac
	"$1" roms/z/asm.ZIP/i.GBC ASM
	"$1" roms/z/bad.zip '!Unrecognized archive format'
	"$1" roms/z/crc.zip/h.gb GBDK
	"$1" roms/z/dash.zip/-dx.gb GBDK
	"$1" roms/z/enc.zip/h.gb '!encrypted'
	"$1" 'roms/z/odd.zip/j[1].gb' GBDK
	"$1" roms/z/one.zip/h.gb GBDK
	"$1" roms/z/two.zip/h.gb GBDK
	"$1" roms/z/two.zip/i.GBC ASM
}
# shellcheck disable=SC2317 # called through scanned
line() { case $2 in !*) ;; *) printf '%40s -- %s\n' "$1" "$2" ;; esac; }
# shellcheck disable=SC2317 # called through scanned
complaint() { case $2 in !*) printf 'romtell-scan: %s: %s\n' "$1" "${2#!}" ;; esac; }
# shellcheck disable=SC2317 # called through scanned
chosen() { # the line of romtell-scan --only gbdk --copy-to selected: GBDK alone
	case $2 in GBDK) ;; *) return ;; esac
	case $1 in
	roms/z/two.zip/*) printf '%40s -- %s\n' "$1" "$2"; return ;;
	roms/z/*/*) to=${1%/*} ;;
	*) to=$1 ;;
	esac
	printf '%40s -- %s -> %s\n' "$1" "$2" "selected/GBDK/${to#roms/}"
}
# shellcheck disable=SC2317 # called through scanned
copied() { # where romtell-scan --only gbdk --copy-to selected puts a copy
	case $2 in GBDK) ;; *) return ;; esac
	case $1 in
	roms/z/two.zip/*) return ;;
	roms/z/*/*) to=${1%/*} ;;
	*) to=$1 ;;
	esac
	printf 'selected/GBDK/%s\n' "${to#roms/}"
}
# shellcheck disable=SC2317 # called through scanned
unchosen() { # what romtell-scan --only gbdk --copy-to selected says of what stays
	case $1 in roms/z/odd.zip/*) echo 'romtell-scan: roms/z/none.zip: no image inside: left where it is' ;; esac
	complaint "$1" "$2"
	case $1 in roms/z/two.zip/i.GBC) echo 'romtell-scan: roms/z/two.zip: 2 images inside: left where it is' ;; esac
}
# shellcheck disable=SC2317 # called through scanned
placed() { # the line of romtell-scan --move-to sorted: an archive of one image goes whole
	case $2 in !*) return ;; esac
	case $1 in
	roms/a.gb | roms/z/two.zip/*) printf '%40s -- %s\n' "$1" "$2"; return ;;
	roms/z/*/*) to=${1%/*} ;;
	*) to=$1 ;;
	esac
	printf '%40s -- %s -> %s\n' "$1" "$2" "sorted/$2/${to#roms/}"
}
# shellcheck disable=SC2317 # called through scanned
unplaced() { # what romtell-scan --move-to sorted says of what stays
	case $1 in roms/z/odd.zip/*) echo 'romtell-scan: roms/z/none.zip: no image inside: left where it is' ;; esac
	complaint "$1" "$2"
	case $1 in
	roms/a.gb) echo 'romtell-scan: roms/a.gb: not moved: sorted/GBDK/a.gb is taken' ;;
	roms/z/two.zip/i.GBC) echo 'romtell-scan: roms/z/two.zip: 2 images inside: left where it is' ;;
	esac
}
# Where romtell-scan --move-to sorted leaves every file.
scansorted() {
	{
		echo roms/a.gb; echo sorted/GBDK/a.gb
		each "$good" | sed '/^roms\/a\.gb$/d; s,^roms/,sorted/GBDK/,'
		each "$asms" | sed 's,^roms/,sorted/ASM/,'
		echo roms/e.txt; echo roms/f.gba; echo roms/link.gb
		for p in $failed; do echo "$p"; done
		echo sorted/ASM/z/asm.ZIP
		for p in crc.zip dash.zip odd.zip one.zip; do echo "sorted/GBDK/z/$p"; done
		for p in bad.zip enc.zip none.zip two.zip; do echo "roms/z/$p"; done
	} | tr '\n' '\0'
}
# shellcheck disable=SC2317 # called through scanned
tally() { case $2 in !*) echo failed ;; *) echo "$2" ;; esac; }
# shellcheck disable=SC2317 # called through scanned
row() { # as jq's @csv writes it: the member apart, no quotes for what is missing
	case $1 in
	roms/z/*/*) path=${1%/*} member=\"${1##*/}\" ;;
	*) path=$1 member= ;;
	esac
	case $2 in
	!*) printf '"%s",%s,,"%s"\n' "$path" "$member" "${2#!}" ;;
	*) printf '"%s",%s,"%s",\n' "$path" "$member" "$2" ;;
	esac
}

# The documents' recipes are their code blocks that work on roms; the
# manual's follow a "$ " prompt, in roff, and go on over lines that end in a
# backslash or a pipe. One recipe a record, separated by a line "%%".
recipes() {
	printf '%s\n' "$documents" | while IFS= read -r d; do
		awk -v want='find roms|romtell-scan .*roms' -f "$blocks" "$d"
	done
	sed -e 's/\\-/-/g' -e "s/\\\\(aq/'/g" -e 's/\\e/\\/g' "$manual" | awk '
		cont { sub(/^ +/, ""); line = line " " $0 }
		!cont && /^\$ find roms / { line = substr($0, 3) }
		line != "" {
			cont = 0
			if (line ~ /\\$/) { sub(/ *\\$/, "", line); cont = 1 }
			else if (line ~ /\|$/) cont = 1
			if (!cont) { print line; print "%%"; line = "" }
		}'
}

status=0
fail() {
	printf 'FAILED: %s\n' "$recipe"
	echo "--- expected (sorted)"; cat expected
	echo "--- got (sorted)"; cat got
	status=1
}
found=0 recipe='' unchecked=0 scans=0
run() {
	case $recipe in *romtell-scan*) scans=$((scans + 1)); [ -n "$scan" ] || {
		unchecked=$((unchecked + 1))
		printf 'not checked, for want of romtell-scan: %s\n' "$recipe"
		return
	} ;; esac
	found=$((found + 1))
	dir=run$found
	mkdir "$dir" && cd "$dir" || exit 1
	collection
	# The sorting recipe must not overwrite: a file is in the way of one image.
	mkdir -p sorted/GBDK && echo taken >sorted/GBDK/a.gb
	find roms -type f -print -o -type l -print 2>/dev/null | sort >../before
	sh -c "$recipe" >../output 2>../stderr
	case $recipe in *romtell-scan*)
		cd .. || exit 1
		scan_run
		return ;;
	esac
	# find words it differently on each system: only the folder counts.
	sed "s|.*'\\{0,1\\}\\(roms/shut\\)'\\{0,1\\}: .*|find could not read \\1|" ../output >../said
	cd .. || exit 1
	case $recipe in
	*"2>&1"*) ;;
	*) sed "s|.*'\\{0,1\\}\\(roms/shut\\)'\\{0,1\\}: .*|find could not read \\1|" stderr >said.err
		folder >expected
		cmp -s expected said.err || { printf 'standard error of: %s\n' "$recipe"; cat stderr; status=1; } ;;
	esac
	# shellcheck disable=SC2016 # the recipes' own text, $f and all
	case $recipe in
	*"-iname '*.zip'"*)
		{
			printf '%s\n' 'roms/z/one.zip -- GBDK' 'roms/z/asm.ZIP -- ASM' 'roms/z/odd.zip -- GBDK' \
				'roms/z/none.zip: no image inside' 'roms/z/two.zip: 2 images inside' \
				'roms/z/bad.zip: not a zip that unzip can read' 'roms/z/dash.zip -- GBDK' \
				'roms/z/enc.zip -- unzip could not extract it' 'roms/z/crc.zip -- unzip could not extract it'
		} | sort >expected
		sort said >got ;;
	*sorted/*)
		moved | tr '\0' '\n' | sort >expected
		(cd "$dir" && find roms sorted -type f -print -o -type l -print 2>/dev/null) | sort >got
		cmp -s expected got || fail
		grep -qx taken "$dir/sorted/GBDK/a.gb" || { printf 'overwritten by: %s\n' "$recipe"; status=1; }
		printf 'not moved, sorted/GBDK/a.gb is taken: roms/a.gb\n' >expected
		cp said got ;;
	*"| wc -c"*)
		# shellcheck disable=SC2086 # the paths, one a word
		set -- $good
		echo $# >expected
		tr -d ' ' <said >got ;;
	*"-eq 2"*)
		{ each "$failed"; folder; } | sort >expected
		sort said >got ;;
	*'printf "%s\n" "$f"'*)
		each "$good" | sed 's/__/ /g' | sort >expected
		sort said >got ;;
	*"-exec romtell {} \\;"* | *'for f; do romtell "$f"; done'*)
		lines | sort >expected
		sort said >got ;;
	*)
		printf 'a recipe that this test does not know: %s\n' "$recipe"
		status=1
		return ;;
	esac
	cmp -s expected got || fail
}
# romtell-scan's recipes, in the output's own order: what each writes, on
# standard output or into a file, and its complaints where they are not
# sent to /dev/null.
scan_run() {
	notes=stderr
	case $recipe in
	*"2>/dev/null"*) : >expected ;;
	*"--move-to sorted"* | *"--copy-to selected"*)
		case $recipe in
		*"--move-to sorted"*) scanned unplaced >expected ;;
		*) scanned unchosen >expected ;;
		esac
		# Every sort ends with its summary, standard error a file or not;
		# its time is the run's own.
		tail -n 1 stderr | grep -Eq '^romtell-scan: [0-9]+ images: .*, in [0-9]+\.[0-9] s$' ||
			{ printf 'no summary from: %s\n' "$recipe"; cat stderr; status=1; }
		sed '$d' stderr >notes
		notes=notes ;;
	*) scanned complaint >expected ;;
	esac
	cmp -s expected "$notes" || { printf 'standard error of: %s\n' "$recipe"; cat stderr; status=1; }
	case $recipe in
	*"--only gbdk --copy-to selected roms")
		# Copies of the GBDK images and of the archives of one, beside
		# the collection as it was.
		scanned chosen >expected
		cp output got
		cmp -s expected got || fail
		{
			cat before
			scanned copied
		} | sort >expected
		(cd "$dir" && find roms selected -type f -print -o -type l -print 2>/dev/null) | sort >got ;;
	*"| wc -c"*)
		scanned tally | grep -c GBDK >expected
		tr -d ' ' <output >got ;;
	*"jq -cn"*)
		scanned tally | awk '!($0 in n) { k[++keys] = $0 } { n[$0]++ }
			END { for (i = 1; i <= keys; i++) printf "%s\"%s\":%d", (i > 1 ? "," : "{"), k[i], n[k[i]]; print "}" }' >expected
		cp output got ;;
	*"@csv"*)
		{ echo '"path","member","verdict","error"'; scanned row; } >expected
		cp "$dir/roms.csv" got ;;
	*"romtell-scan roms")
		scanned line >expected
		cp output got ;;
	*"--move-to sorted roms")
		scanned placed >expected
		cp output got
		cmp -s expected got || fail
		scansorted | tr '\0' '\n' | sort >expected
		(cd "$dir" && find roms sorted -type f -print -o -type l -print 2>/dev/null) | sort >got
		grep -qx taken "$dir/sorted/GBDK/a.gb" || { printf 'overwritten by: %s\n' "$recipe"; status=1; } ;;
	*)
		printf 'a recipe that this test does not know: %s\n' "$recipe"
		status=1
		return ;;
	esac
	cmp -s expected got || fail
}

while IFS= read -r l; do
	if [ "$l" = %% ]; then
		run
		recipe=
	else
		recipe=${recipe:+$recipe
}$l
	fi
done <<EOF
$(recipes)
EOF
# shellcheck disable=SC2086 # the documents, one a line, named in one message
[ "$found" -gt 0 ] || { echo "no recipe found in" $documents "or $manual"; status=1; }
# shellcheck disable=SC2086
[ "$scans" -gt 0 ] || { echo "no romtell-scan recipe found in" $documents; status=1; }

# Handed to romtell directly, a zip is simply not a GBDK image.
(cd run1 && romtell roms/z/one.zip >/dev/null)
[ $? -eq 1 ] || { echo "a zip handed to romtell was not ASM"; status=1; }

[ $status -eq 0 ] && echo "all $found recipes print what they promise${ROMTELL_RECIPES_AS:+ (run as $ROMTELL_RECIPES_AS)}"
exit $status
