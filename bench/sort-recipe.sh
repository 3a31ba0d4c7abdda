#!/bin/sh
# README.md's sorting recipe as it stood before romtell-scan could sort:
# one romtell and one mv per image. Run from the folder that holds roms,
# with romtell on PATH; bench/sort.sh times it beside romtell-scan
# --move-to, within one file system (where mv renames, and the recipe was
# safe).
# move the GBDK images to sorted/GBDK and the ASM ones to sorted/ASM, keeping their subfolders
find roms -type f \( -iname '*.gb' -o -iname '*.gbc' -o -iname '*.sgb' \) -exec sh -c '
for f; do
	romtell "$f" >/dev/null
	case $? in 0) to=sorted/GBDK ;; 1) to=sorted/ASM ;; *) continue ;; esac
	to=$to/${f#roms/}
	if [ -e "$to" ] || [ -h "$to" ]; then printf "not moved, %s is taken: %s\n" "$to" "$f"
	else { [ -d "${to%/*}" ] || mkdir -p "${to%/*}"; } && mv "$f" "$to"; fi
done' sh {} +
