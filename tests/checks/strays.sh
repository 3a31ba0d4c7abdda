#!/usr/bin/env bash
# Nothing left in /tmp by wine, lintian or the tests: `start` notes what is
# there already (it is not the checks'), `end` fails on anything new.
#   tests/checks/strays.sh start && tests/checks/workflows.sh test && tests/checks/strays.sh end
# shellcheck source=tests/checks/lib.sh
. "$(dirname "$0")/lib.sh"

# What wine, lintian and the tests could leave in /tmp, were they to stray
# from the folders they are given; under .ci/run as root, whose /tmp is the
# run's own, anything at all but this check's own scratch folder, since
# nothing else writes there.
strays() {
	if [[ ${ROMTELL_CI_TMP:-} == private ]]; then
		find /tmp -mindepth 1 -maxdepth 1 ! -path "$scratch" -print | sort
	else
		find /tmp -mindepth 1 -maxdepth 1 \( -name 'wine-*' -o -name '.wine-*' -o -name 'mldbm-*' \
			-o -name 'lintian*' -o -name 'romtell-*' \) -print | sort
	fi
}
before=build/checks/strays-before
case ${1:-} in
start)
	step "what is in /tmp before the checks"
	mkdir -p build/checks
	strays >"$before"
	cat "$before"
	;;
end)
	step "nothing left in /tmp by wine, lintian or the tests"
	[[ -f $before ]] || fail "run tests/checks/strays.sh start first"
	left=$(strays | comm -13 "$before" -)
	[[ -z $left ]] || fail "left in /tmp: $left"
	echo "nothing"
	;;
*) fail "usage: tests/checks/strays.sh start|end" ;;
esac
