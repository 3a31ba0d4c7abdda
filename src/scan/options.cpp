#include "options.h"
#include "status.h"
#include "system.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

namespace scan {
namespace {

// Judging an image is mostly waiting: for the disk, the share, the
// network. So the threads are not tied to the processors: on a share or a
// cold disk many requests in flight are many times faster; on a warm cache
// fewer than the processors judge at once (see judges() in pipeline.h).
constexpr unsigned WaitingThreads = 64;

// The help in the project's words: an option's value by the name the
// manual gives it, and none of the library's own notes on types, ranges
// and exclusions, which the descriptions and the errors say instead.
class Help : public CLI::Formatter {
public:
	[[nodiscard]] std::string make_option_opts(const CLI::Option *option) const override
	{
		const std::string &text = option->get_option_text();
		return text.empty() ? "" : " " + text;
	}
};

// A check whose words are its own, and which adds none to the help.
CLI::Validator checked(std::function<bool(const std::string &)> good, std::string error)
{
	return {[good = std::move(good), error = std::move(error)](std::string &value) {
			return good(value) ? std::string() : error;
		},
		""};
}

bool isJobs(const std::string &value)
{
	if (value.empty() || value.size() > 4 ||
	    !std::all_of(value.begin(), value.end(),
			 [](unsigned char c) { return std::isdigit(c) != 0; })) {
		return false;
	}
	const unsigned long n = std::stoul(value);
	return n >= 1 && n <= 1024;
}

// "--ext roms" with no PATH after it, where roms is there to be scanned,
// is a PATH that the option took for its list: the run would scan "."
// for files ending in ".roms", and find nothing, without a word.
bool swallowed(int argc, char **argv, const std::string &list, const Options &options)
{
	if (!options.paths.empty()) {
		return false;
	}
	bool separate = false;
	for (int i = 1; i < argc; ++i) {
		if (std::string(argv[i]) == "--ext") {
			separate = true;
		}
	}
	sys::Info info;
	return separate && sys::infoPath(list, info) == 0;
}

// The library's errors, in the words of the help: its own names for types
// ("1 required TEXT missing") mean nothing to a user.
std::string usageError(const CLI::ParseError &e)
{
	std::string what = e.what();
	const std::size_t colon = what.find(':');
	if (dynamic_cast<const CLI::ArgumentMismatch *>(&e) != nullptr &&
	    colon != std::string::npos) {
		return what.substr(0, colon) + ": its value is missing";
	}
	if (dynamic_cast<const CLI::ExtrasError *>(&e) != nullptr && colon != std::string::npos) {
		return "unknown option" + what.substr(colon);
	}
	return what;
}

std::string lower(std::string s)
{
	// Through unsigned char, since std::tolower is undefined for a negative char, which a byte
	// above 127 can be.
	std::transform(s.begin(), s.end(), s.begin(),
		       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
	return s;
}

// What the command line said, before it is checked and read into Options.
struct Given {
	std::string extensions = "gb,gbc,sgb";
	std::string only;
	bool paths = false;
	bool json = false;
	bool progress = false;
	bool noProgress = false;
	bool noArchives = false;
	unsigned jobs = std::max(WaitingThreads, sys::processors());
	bool jobsGiven = false;
	std::string moveTo;
	std::string copyTo;
};

// The options that choose what is read, and how.
void addReading(CLI::App &app, Given &given, Options &options)
{
	// One word, split here: a list option would take the PATHs after it.
	app.add_option("--ext", given.extensions,
		       "The extensions of images in a walk, comma-separated (default gb,gbc,sgb)")
		->option_text("LIST");
	app.add_flag("-L,--follow", options.follow, "Follow symbolic links in a walk");
	app.add_flag("--no-archives", given.noArchives,
		     "Judge loose files only, no archive's members");
	app.add_flag("--verify", options.verify,
		     "Read each image whole: the archive's checksum verified, and with --json "
		     "its size, CRC-32 and SHA-1");
	app.add_flag("--cache", options.cache,
		     "Keep each file's verdict and sums in the user's cache, and take them from "
		     "there while the file is unchanged");
	app.add_option("--dat", options.datFiles,
		       "Name each image by this DAT file (No-Intro's XML or clrmamepro's text), "
		       "matched by its sums; more than once for several")
		->option_text("FILE")
		->allow_extra_args(false);
	app.add_flag("--missing", options.missing,
		     "With --dat: after the images, the DATs' entries that no image matched");
	app.add_option("--only", given.only, "Only the images with this verdict")
		->option_text("gbdk|asm")
		->check(checked(
			[](const std::string &v) {
				return lower(v) == "gbdk" || lower(v) == "asm";
			},
			"gbdk or asm"));
	app.add_option("-j,--jobs", given.jobs,
		       "Threads that judge, 1 to 1024 (default: up to 64, or the processors "
		       "available if more, as they help)")
		->option_text("N")
		->check(checked(isJobs, "a number from 1 to 1024"))
		->each([&given](const std::string &) { given.jobsGiven = true; });
}

// The options that choose what is written, and where images go.
void addWriting(CLI::App &app, Given &given, Options &options)
{
	auto *pathsFlag = app.add_flag("--paths", given.paths, "Only the paths, one a line");
	auto *nulFlag = app.add_flag("-0,--null", options.nul,
				     "Only the paths, each ended by a NUL byte (for xargs -0)");
	app.add_flag("--json", given.json, "JSON Lines, one object per image or failure")
		->excludes(pathsFlag)
		->excludes(nulFlag);
	auto *progressFlag = app.add_flag("--progress", given.progress,
					  "A progress line even when not on a terminal");
	app.add_flag("--no-progress", given.noProgress, "No progress line, even on a terminal")
		->excludes(progressFlag);
	auto *moveOption =
		app.add_option("--move-to", given.moveTo,
			       "Move each image to DIR/GBDK or DIR/ASM, under its path in PATH");
	moveOption->option_text("DIR");
	app.add_option("--copy-to", given.copyTo,
		       "Copy each image to DIR/GBDK or DIR/ASM, likewise")
		->option_text("DIR")
		->excludes(moveOption);
	app.add_flag("--dry-run", options.dryRun,
		     "With --move-to or --copy-to: say what would be done, and do nothing");
	app.add_option("PATH", options.paths, "Folders, images and archives (default: .)")
		->option_text("...");
}

// --ext's list, each extension with its dot, in lower case; false for an
// empty one.
bool readExtensions(const std::string &list, std::vector<std::string> &extensions)
{
	for (std::size_t start = 0;;) {
		const std::size_t comma = list.find(',', start);
		std::string ext = lower(list.substr(start, comma - start));
		if (!ext.empty() && ext.front() == '.') {
			ext.erase(0, 1);
		}
		if (ext.empty()) {
			return false;
		}
		extensions.push_back("." + ext);
		if (comma == std::string::npos) {
			return true;
		}
		start = comma + 1;
	}
}

// What was given, read into options; the usage error, or nothing.
std::optional<std::string> settle(const Given &given, Options &options)
{
	if (!readExtensions(given.extensions, options.extensions)) {
		return "--ext: an empty extension";
	}
	options.archives = !given.noArchives;
	options.only = given.only.empty()            ? Only::All
		       : lower(given.only) == "gbdk" ? Only::Gbdk
						     : Only::Asm;
	options.form = given.json                     ? Form::Json
		       : (given.paths || options.nul) ? Form::Paths
						      : Form::Lines;
	options.progress = given.progress ? 1 : given.noProgress ? 0 : -1;
	options.jobs = given.jobs;
	options.jobsGiven = given.jobsGiven;
	options.processors = sys::processors();
	if (options.missing && options.datFiles.empty()) {
		return "--missing goes with --dat";
	}
	if (options.missing && options.form == Form::Paths) {
		return "--missing writes lines or --json, not --paths or -0";
	}
	// Each image's sums are what a DAT names it by.
	options.verify = options.verify || !options.datFiles.empty();
	if (options.paths.empty()) {
		options.paths.emplace_back(".");
	}
	if (!given.moveTo.empty() || !given.copyTo.empty()) {
		options.sort = given.moveTo.empty() ? Sort::Copy : Sort::Move;
		options.sortTo = given.moveTo.empty() ? given.copyTo : given.moveTo;
	} else if (options.dryRun) {
		return "--dry-run goes with --move-to or --copy-to";
	}
	return std::nullopt;
}

} // namespace

std::optional<int> parseOptions(int argc, char **argv, Options &options)
{
	Given given;
	CLI::App app{"Tells GBDK-built Game Boy ROM images from the rest, for every image under "
		     "each PATH (a folder, walked; an image; an archive), archives included.",
		     "romtell-scan"};
	app.formatter(std::make_shared<Help>());
	app.set_version_flag("--version", std::string("romtell-scan ") + ROMTELL_VERSION);
	addReading(app, given, options);
	addWriting(app, given, options);
	app.footer("Exit status: 0 when every image found was judged, 1 when anything could not "
		   "be read, 2 for a usage error or when standard output could not be written. "
		   "See romtell-scan(1).");
	try {
		app.parse(argc, argv);
	} catch (const CLI::Success &e) {
		return app.exit(e);
	} catch (const CLI::ParseError &e) {
		std::fprintf(stderr, "romtell-scan: %s\nTry 'romtell-scan --help' for more.\n",
			     usageError(e).c_str());
		return Status::Usage;
	}
	if (swallowed(argc, argv, given.extensions, options)) {
		std::fprintf(
			stderr,
			"romtell-scan: --ext takes the list of extensions, and %s is a file or "
			"folder here: to scan it, give the list first (--ext gb,gbc %s), or write "
			"--ext=%s for the extension itself\n",
			given.extensions.c_str(), given.extensions.c_str(),
			given.extensions.c_str());
		return Status::Usage;
	}
	if (const auto error = settle(given, options)) {
		std::fprintf(stderr, "romtell-scan: %s\n", error->c_str());
		return Status::Usage;
	}
	return std::nullopt;
}

} // namespace scan
