#!/usr/bin/env bash
# Every shell script of the project, and the README's sh blocks, clean
# under shellcheck.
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

step "the README's sh blocks clean under shellcheck, as sh"
mkdir "$scratch/readme"
awk -v lang=sh -v dir="$scratch/readme" -f tests/readme_blocks.awk README.md
blocks=("$scratch"/readme/r*.sh)
[[ -e ${blocks[0]} ]] || fail "no sh block found in README.md"
# SC2016: the single-quoted scripts that the recipes hand to sh -c expand
# their variables there, on purpose.
for block in "${blocks[@]}"; do
	shellcheck -s sh -e SC2016 "$block" || { cat -n "$block"; fail "README.md: the sh block above"; }
done
echo "${#blocks[@]} blocks"
