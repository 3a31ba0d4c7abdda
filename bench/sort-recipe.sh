#!/bin/sh
# README.md's sorting recipe as it stood before romtell-scan could sort:
# run from the folder that holds roms, with romtell on PATH. bench/sort.sh
# times it beside romtell-scan --move-to.
# move the GBDK images to sorted/GBDK and the ASM ones to sorted/ASM, keeping their subfolders
find roms -type f \( -iname '*.gb' -o -iname '*.gbc' -o -iname '*.sgb' \) -exec sh -c '
for f; do
	romtell "$f" >/dev/null
	case $? in 0) to=sorted/GBDK ;; 1) to=sorted/ASM ;; *) continue ;; esac
	to=$to/${f#roms/}
	if [ -e "$to" ] || [ -h "$to" ]; then
		if cmp -s "$f" "$to"; then rm -f "$f"; else printf "not moved, %s is taken: %s\n" "$to" "$f"; fi
		continue
	fi
	[ -d "${to%/*}" ] || mkdir -p "${to%/*}" || continue
	if ln "$f" "$to" 2>/dev/null; then rm -f "$f"; continue; fi
	part=${to%/*}/.romtell-part.$$
	if cp -p "$f" "$part" && ln "$part" "$to"; then rm -f "$f"; else printf "not moved: %s\n" "$f"; fi
	rm -f "$part"
done' sh {} +
