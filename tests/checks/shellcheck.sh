#!/usr/bin/env bash
# Every shell script of the project, and the sh blocks of README.md and of
# every doc/*.md, clean under shellcheck.
#   tests/checks/shellcheck.sh
# shellcheck source=tests/checks/lib.sh
. "$(dirname "$0")/lib.sh"

step "every shell script clean under shellcheck: *.sh, .ci/run and the scripts without an extension"
scripts=()
while IFS= read -r -d '' f; do
	case ${f##*/} in
	*.sh) scripts+=("$f") ;;
	*.*) ;;
	*) if head -n1 -- "$f" | grep -qE '^#!.*(/|env )(ba|da)?sh( |$)'; then scripts+=("$f"); fi ;;
	esac
done < <(git ls-files -z)
printf '%s\n' "${scripts[@]}"
[[ " ${scripts[*]} " == *" .ci/run "* ]] || fail ".ci/run was not found among the scripts"
# -x follows the checks' `. lib.sh`, named for it from the top of the clone.
shellcheck -x "${scripts[@]}"

step "the sh blocks of README.md and of every doc/*.md clean under shellcheck, as sh"
shopt -s nullglob
documents=(README.md doc/*.md)
total=0
for document in "${documents[@]}"; do
	dir=$scratch/blocks/${document//\//_}
	mkdir -p "$dir"
	awk -v lang=sh -v dir="$dir" -f tests/readme_blocks.awk "$document"
	blocks=("$dir"/r*.sh)
	# SC2016: the single-quoted scripts that the recipes hand to sh -c expand
	# their variables there, on purpose. SC2046, in the blocks that install
	# packages alone: $(tests/debian_packages.sh ROW) is split into the
	# packages' names, on purpose.
	for block in "${blocks[@]}"; do
		excluded=SC2016
		if grep -q 'tests/debian_packages\.sh' "$block"; then excluded+=,SC2046; fi
		shellcheck -s sh -e "$excluded" "$block" || { cat -n "$block"; fail "$document: the sh block above"; }
	done
	echo "$document: ${#blocks[@]} blocks"
	total=$((total + ${#blocks[@]}))
done
((total > 0)) || fail "no sh block found in README.md or doc/*.md"
