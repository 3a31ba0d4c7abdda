#!/usr/bin/env bash
# The C++ sources laid out as the repo's .clang-format says.
#   tests/checks/format.sh
# shellcheck source=tests/checks/lib.sh
. "$(dirname "$0")/lib.sh"

step "the C++ sources formatted as .clang-format says (clang-format --dry-run --Werror)"
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
