// The walk: every PATH in the order given, each folder's entries in the
// byte order of their names, depth first. What it finds goes to the sink
// in that order, to be judged.
#pragma once

#include "scan.h"

#include <functional>

namespace scan {

// Returns false to stop the walk (standard output is gone).
using Sink = std::function<bool(Task &&)>;

// Returns false if the sink stopped it.
bool walk(const Options &options, const Sink &sink);

} // namespace scan
