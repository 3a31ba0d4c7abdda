#!/usr/bin/env bash
# The workflow presets named, each with a fresh, empty HOME that must stay
# empty (wine, in the windows preset, keeps its prefix and its server's
# folder in build/windows).
#   tests/checks/workflows.sh PRESET...
# shellcheck source=tests/checks/lib.sh
. "$(dirname "$0")/lib.sh"
(($#)) || fail "usage: tests/checks/workflows.sh PRESET..."

# The Windows tests' wine server is ended by their last case; should the
# run stop before that, end it here, with the same folders, so that it
# finds its own server.
check_cleanup() {
	local build=$PWD/build/windows
	if [[ -d $build/wine ]]; then
		WINEPREFIX=$build/wine TMPDIR=$build/wine-tmp wineserver -k 2>/dev/null || true
	fi
}

for preset; do
	step "cmake --workflow --preset $preset, with an empty HOME"
	fresh_home cmake --workflow --preset "$preset"
done
