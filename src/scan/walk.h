// The walk: every PATH in the order given, each folder's entries in the
// byte order of their names, depth first. What it finds goes to the sink
// in that order, to be judged: images and archives with the folder that
// holds them, and what could not be read as failures of their own.
#pragma once

#include "scan.h"

#include <functional>
#include <string>

namespace scan {

// What the sink says after each task it is given.
enum class Flow {
	Continue,
	Stop, // standard output is gone, or the run is stopping
};

using Sink = std::function<Flow(Task &&)>;

// Threads that read folders ahead of the walk, and whether they do so from
// the first folder rather than once one has been slow to read.
struct Readers {
	unsigned threads = 0;
	bool fromStart = false;
};

// As the program reads: ahead where more than one thread judges.
Readers readersFor(const Options &options);

// Flow::Stop if the sink or a signal stopped it.
Flow walk(const Options &options, const Sink &sink);
Flow walk(const Options &options, const Readers &readers, const Sink &sink);

// What the walk takes a name for, decided for each name once.
struct Naming {
	bool image = false;   // it has one of the extensions
	bool archive = false; // an archive's, with archives read
	// macOS metadata: a "._" file beside another, or a __MACOSX folder;
	// never judged where a walk meets it.
	bool metadata = false;
};
Naming naming(const std::string &name, const Options &options);

} // namespace scan
