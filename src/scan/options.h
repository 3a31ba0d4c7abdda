// The command line, read into Options.
#pragma once

#include "scan.h"

#include <optional>

namespace scan {

// Fills options from the command line. Returns the status to exit with
// where the run ends here (--help, --version, a usage error, said on the
// way), or nothing where it goes on.
std::optional<int> parseOptions(int argc, char **argv, Options &options);

} // namespace scan
