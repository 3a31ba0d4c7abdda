#!/bin/sh
# Runs the cmd.exe loops of the ZIP's README.txt (its lines that begin with
# "for /r roms") under wine on a small folder, and checks what each prints.
#
#   windows_recipes.sh README.txt ROMTELL.EXE WINE-COMMAND...
set -u
readme=$1 program=$2
shift 2
export LC_ALL=C
work=$(mktemp -d "${TMPDIR:-/tmp}/romtell-cmd-XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
trap 'exit 1' HUP INT PIPE TERM
cd "$work" || exit 1

gbdk() { { head -c 16 /dev/zero; printf '\200\100\040\020\010\004\002\001\001\002\004\010\020\040\100\200'; head -c 32 /dev/zero; } >"$1"; }
asm() { head -c 64 /dev/zero >"$1"; }
mkdir -p roms/sub
gbdk roms/a.gb
gbdk roms/B.GBC
asm roms/sub/c.sgb
gbdk roms/e.txt
# cmd.exe finds romtell.exe in the current folder.
cp "$program" romtell.exe

status=0 found=0
tr -d '\r' <"$readme" | sed -n 's/^ *\(for \/r roms .*\)$/\1/p' >loops
while IFS= read -r loop; do
	found=$((found + 1))
	# In a batch file, as README.txt says to write it there: wine would
	# quote a command line's inner quotes in a way that cmd.exe does not read.
	printf '@echo off\r\n%s\r\n' "$loop" | sed 's/%f/%%f/g' >loop.bat
	"$@" cmd /c loop.bat </dev/null 2>/dev/null | tr -d '\r' | sed 's/.*\\//' | sort >got
	printf '%s\n' 'B.GBC -- GBDK' 'a.gb -- GBDK' 'c.sgb -- ASM' >expected
	cmp -s expected got || {
		echo "FAILED: $loop"; echo "--- expected (sorted, folders cut)"; cat expected; echo "--- got"; cat got
		status=1
	}
done <loops
[ "$found" -gt 0 ] || { echo "no loop found in $readme"; status=1; }
[ $status -eq 0 ] && echo "all $found loops of README.txt print what they promise"
exit $status
