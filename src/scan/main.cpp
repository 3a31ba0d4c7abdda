// romtell-scan: romtell's verdict on every image of a collection, archives
// included, in one process.
#include "cache.h"
#include "dat.h"
#include "name.h"
#include "options.h"
#include "pipeline.h"
#include "report.h"
#include "scan.h"
#include "sort.h"
#include "status.h"
#include "system.h"
#include "walk.h"

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

namespace {

extern "C" void onStopSignal(int signal)
{
	scan::requestStop(signal);
}

// A run that a signal stopped, once it has said what it judged and its
// summary, ends by that signal with its default action, as a program that
// does not catch it would: the shell that started it sees it (130 after
// ^C, 143 after SIGTERM), and a script that loops over runs stops there.
// Windows documents no status for a program ended by Ctrl-C (its default
// handler calls ExitProcess, the code unsaid): there the status stays 1.
void endBySignal(int signal)
{
#ifndef _WIN32
	std::fflush(nullptr);
	std::signal(signal, SIG_DFL);
	std::raise(signal);
#else
	(void)signal;
#endif
}

// Every DAT read before anything is walked: one that cannot be taken is a
// usage error, as a wrong option is.
bool readDatsInto(scan::Options &options, scan::DatIndex &dats)
{
	if (options.datFiles.empty()) {
		return true;
	}
	std::string error;
	dats = scan::readDats(options.datFiles, error);
	if (!error.empty()) {
		std::fprintf(stderr, "romtell-scan: %s\n", error.c_str());
		return false;
	}
	options.dats = &dats;
	return true;
}

// With --move-to or --copy-to, DIR made and locked before anything moves;
// null without them, and false where DIR is refused.
bool prepareSorter(const scan::Options &options, std::unique_ptr<scan::Sorter> &sorter)
{
	if (options.sort == scan::Sort::None) {
		return true;
	}
	sorter = std::make_unique<scan::Sorter>(options);
	const std::string refused = sorter->prepare();
	if (!refused.empty()) {
		std::fprintf(stderr, "romtell-scan: %s\n", refused.c_str());
		return false;
	}
	return true;
}

std::unique_ptr<scan::Cache> openCache(scan::Options &options)
{
	if (!options.cache) {
		return nullptr;
	}
	auto cache = std::make_unique<scan::Cache>(
		scan::cacheFolder(std::getenv("XDG_CACHE_HOME"), std::getenv("HOME")));
	if (cache->usable()) {
		options.remembered = cache.get();
	}
	return cache;
}

// The walk, each task judged, placed and written in its order.
void run(const scan::Options &options, scan::Sorter *sorter, scan::Report &report)
{
	scan::Pipeline pipeline(options, sorter, report);
	if (scan::walk(options, [&](scan::Task &&t) {
		    if (t.kind != scan::Kind::Folder) {
			    report.found();
		    }
		    return pipeline.add(std::move(t)) ? scan::Flow::Continue : scan::Flow::Stop;
	    }) == scan::Flow::Continue) {
		report.walked();
		pipeline.drain();
	}
}

int scanMain(int argc, char **argv)
{
	scan::Options options;
	if (const auto status = scan::parseOptions(argc, argv, options)) {
		return *status;
	}
	// Each image on its way holds its folder open: as many as the system
	// allows, which the pipeline stays well within.
	scan::sys::raiseOpenFileLimit();
	scan::DatIndex dats;
	std::unique_ptr<scan::Sorter> sorter;
	if (!readDatsInto(options, dats) || !prepareSorter(options, sorter)) {
		return scan::Status::Usage;
	}
	const std::unique_ptr<scan::Cache> cache = openCache(options);

	// The first SIGINT or SIGTERM lets the image in hand be finished and
	// ends the run there; a second one ends it at once.
	scan::sys::onStopRequest(onStopSignal);
	scan::Report report(options);
	run(options, sorter.get(), report);
	// What was judged before a stop is as good as any.
	if (options.remembered != nullptr) {
		options.remembered->save();
	}
	if (!report.finish()) {
		return scan::Status::Usage;
	}
	return report.anyFailure() || scan::stopping() ? scan::Status::SomeFailed
						       : scan::Status::AllJudged;
}

} // namespace

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ROMTELL_THREAD_SANITIZER
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(ROMTELL_THREAD_SANITIZER)
// A build with ThreadSanitizer only. libarchive sets the time zone up (tzset)
// in each thread that reads an archive; glibc does so under a lock of its
// own, which ThreadSanitizer cannot see, and with TZ unset it frees and
// copies the zone's name at every call.
extern "C" const char *__tsan_default_suppressions()
{
	return "race:tzset_internal\n";
}
#endif

int main(int argc, char **argv)
{
	scan::sys::prepareOutput();
	// A file or a pipe takes the output in large writes; a terminal still
	// shows each line as it comes.
	static std::array<char, 1 << 16> buffer;
	if (!scan::sys::isTerminal(1)) {
		std::setvbuf(stdout, buffer.data(), _IOFBF, buffer.size());
	}
	// Out of memory: a failure of the run, said as one.
	int status = scan::Status::Usage;
	try {
		status = scanMain(argc, argv);
	} catch (const std::exception &e) {
		std::fprintf(stderr, "romtell-scan: %s\n", e.what());
	}
	if (const int signal = scan::stopRequest()) {
		endBySignal(signal);
	}
	return status;
}
