#!/bin/sh
# Runs every collection recipe of the README and the manual (the commands
# that begin with "find roms") on a small collection, and checks what each
# one prints.
#
#   readme_recipes.sh README.md MANUAL.1 PROGRAM
#
# The program runs through ROMTELL_LAUNCHER (its words one a line), as in the
# other cases. Exits 77, which ctest takes for a skip, where a tool that the
# recipes use is missing.
set -u
readme=$1 manual=$2 program=$3
export LC_ALL=C

for tool in find xargs wc sort tr nproc; do
	command -v "$tool" >/dev/null 2>&1 || { echo "the recipes need $tool"; exit 77; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/romtell-recipes-XXXXXX") || exit 1
trap 'chmod -R u+rwx "$work"; rm -rf "$work"' EXIT
trap 'exit 1' HUP INT PIPE TERM
cd "$work" || exit 1

# romtell by name, as the README's reader has it.
mkdir bin
{
	echo '#!/bin/sh'
	printf 'exec'
	printf '%s\n' "${ROMTELL_LAUNCHER:-}" | while IFS= read -r word; do
		[ -n "$word" ] && printf " '%s'" "$word"
	done
	printf " '%s' \"\$@\"\n" "$program"
} >bin/romtell
chmod +x bin/romtell
PATH=$work/bin:$PATH

# Images under every name the recipes promise to find, and files they must
# pass over: other extensions, a directory named like an image. Two names
# hold what a grep of the lines would trip on.
gbdk() { { head -c 16 /dev/zero; printf '\200\100\040\020\010\004\002\001\001\002\004\010\020\040\100\200'; head -c 32 /dev/zero; } >"$1"; }
asm() { head -c 64 /dev/zero >"$1"; }
mkdir -p roms/sub roms/dir.gb
newline='roms/new
line.gb'
gbdk roms/a.gb
gbdk roms/B.GBC
gbdk "$newline"
asm roms/sub/c.sgb
asm roms/d.Gb
asm 'roms/x -- GBDK.gb'
gbdk roms/e.txt
gbdk roms/f.gba
gbdk roms/locked.gb
chmod 000 roms/locked.gb

# What each recipe must find. Root reads the locked image all the same.
if [ -r roms/locked.gb ]; then
	good="roms/a.gb roms/B.GBC NEWLINE roms/locked.gb" failed=""
else
	good="roms/a.gb roms/B.GBC NEWLINE" failed="roms/locked.gb"
fi
each() { # each path of a list, NEWLINE standing for the name that holds one
	for p in $1; do [ "$p" = NEWLINE ] && printf '%s\n' "$newline" || printf '%s\n' "$p"; done
}
lines() { # the lines that romtell writes for the whole collection
	for p in $good; do [ "$p" = NEWLINE ] && p=$newline; printf '%40s -- GBDK\n' "$p"; done
	printf '%40s -- ASM\n' roms/sub/c.sgb roms/d.Gb 'roms/x -- GBDK.gb'
	for p in $failed; do printf 'Error opening file: %s\n' "$p"; done
}

# The README's recipes stand on lines of their own; the manual's follow a
# "$ " prompt, in roff, and go on over lines that end in a backslash or a pipe.
recipes() {
	grep '^find roms ' "$readme"
	sed -e 's/\\-/-/g' -e "s/\\\\(aq/'/g" -e 's/\\e/\\/g' "$manual" | awk '
		cont { sub(/^ +/, ""); line = line " " $0 }
		!cont && /^\$ find roms / { line = substr($0, 3) }
		line != "" {
			cont = 0
			if (line ~ /\\$/) { sub(/ *\\$/, "", line); cont = 1 }
			else if (line ~ /\|$/) cont = 1
			if (!cont) { print line; line = "" }
		}'
}

status=0
fail() {
	echo "FAILED: $recipe"
	echo "--- expected (sorted)"; cat expected
	echo "--- got (sorted)"; cat got
	status=1
}
found=0
while IFS= read -r recipe; do
	found=$((found + 1))
	sh -c "$recipe" >output 2>stderr
	[ -s stderr ] && { echo "standard error of: $recipe"; cat stderr; status=1; }
	case $recipe in
	*"-print0 | xargs -0"*romtell | *"-exec romtell {} \\;")
		lines | sort >expected
		sort output >got ;;
	*"[ \$? -eq 2 ]"*"-print0")
		each "$failed" | sort >expected
		tr '\0' '\n' <output | sort >got ;;
	*"-printf . | wc -c")
		set -- $good
		echo $# >expected
		tr -d ' ' <output >got ;;
	*"-exec sh -c 'romtell \"\$1\" >/dev/null' sh {} \\; -print")
		each "$good" | sort >expected
		sort output >got ;;
	*)
		echo "a recipe that this test does not know: $recipe"
		status=1
		continue ;;
	esac
	cmp -s expected got || fail
done <<EOF
$(recipes)
EOF
[ "$found" -gt 0 ] || { echo "no recipe found in $readme or $manual"; status=1; }
[ $status -eq 0 ] && echo "all $found recipes print what they promise"
exit $status
