#!/usr/bin/env bash
# Every package built, with an empty HOME that must stay empty, and their
# checksums and those of the programs they hold in build/packages/SHA256SUMS.
#   tests/checks/packages.sh
# shellcheck source=tests/checks/lib.sh
. "$(dirname "$0")/lib.sh"

step "the packages: source tgz deb zip tgz-aarch64 tgz-armhf, with an empty HOME"
build_packages "$PWD" source tgz deb zip tgz-aarch64 tgz-armhf
sums "$PWD"
cat build/packages/SHA256SUMS
