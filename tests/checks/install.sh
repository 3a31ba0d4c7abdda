#!/usr/bin/env bash
# Install and uninstall as doc/install.md says, from the release build and from
# the TGZ, with the packages built in between (tests/install_roundtrip.sh).
#   tests/checks/install.sh
# shellcheck source=tests/checks/lib.sh
. "$(dirname "$0")/lib.sh"

step "the release build and the TGZ"
cmake --workflow --preset release >/dev/null
build_packages "$PWD" tgz

step "install and uninstall as doc/install.md says, packages built in between"
TMPDIR=$scratch sh tests/install_roundtrip.sh 'cmake --workflow --preset tgz && cmake --workflow --preset deb'
