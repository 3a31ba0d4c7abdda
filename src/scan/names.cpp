/*
 * Sorts names by their text alone, without asking the file system: endings pick out images and
 * archives, and macOS's prefixes its metadata. naming() gathers these tests for one name. Beside
 * them stand the --only filter, the tally of an archive's members and the splitting of paths.
 */
#include "scan.h"
#include "system.h"
#include "walk.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace scan {
namespace {

bool endsWithNoCase(const std::string &name, const std::string &tail)
{
	if (tail.size() > name.size()) {
		return false;
	}
	// Only name is lowered, so tail must be in lower case already, as --ext's list is.
	return std::equal(tail.rbegin(), tail.rend(), name.rbegin(), [](char t, char n) {
		return t == std::tolower(static_cast<unsigned char>(n));
	});
}

} // namespace

bool wanted(const Options &options, Outcome outcome)
{
	// With --only, Outcome::Failed is not wanted either, as it equals neither verdict.
	return !((options.only == Only::Gbdk && outcome != Outcome::Gbdk) ||
		 (options.only == Only::Asm && outcome != Outcome::Asm));
}

Held held(const Task &archive)
{
	Held h;
	for (const Member &m : archive.members) {
		if (m.name.empty()) {
			// A member without a name counts as the archive's own damage, not as an image.
			h.broken = true;
		} else {
			++h.images;
		}
	}
	return h;
}

std::string parentOf(const std::string &path)
{
	const std::size_t slash = path.find_last_of(sys::Separators);
	if (slash == std::string::npos) {
		return ".";
	}
	// For "/a" the cut at 0 would leave an empty path.
	return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseOf(const std::string &path)
{
	const std::size_t slash = path.find_last_of(sys::Separators);
	return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool isImageName(const std::string &name, const Options &options)
{
	return std::any_of(options.extensions.begin(), options.extensions.end(),
			   [&](const std::string &ext) { return endsWithNoCase(name, ext); });
}

bool isArchiveName(const std::string &name)
{
	static const std::array<const char *, 13> tails = {
		".zip", ".7z",      ".rar",  ".tar", ".tar.gz",  ".tgz",  ".tar.xz",
		".txz", ".tar.bz2", ".tbz2", ".tbz", ".tar.zst", ".tzst",
	};
	return std::any_of(tails.begin(), tails.end(),
			   [&](const char *tail) { return endsWithNoCase(name, tail); });
}

bool isAppleMetadata(const std::string &name)
{
	const std::size_t slash = name.rfind('/');
	const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
	if (name.compare(base, 2, "._") == 0) {
		return true;
	}
	// A member stored under __MACOSX/, at any depth.
	const std::string folder = "__MACOSX/";
	// The slash put before folder keeps "my__MACOSX/a.gb" from matching.
	return name.compare(0, folder.size(), folder) == 0 ||
	       name.find("/" + folder) != std::string::npos;
}

Naming naming(const std::string &name, const Options &options)
{
	Naming n;
	n.image = isImageName(name, options);
	n.archive = options.archives && isArchiveName(name);
	// A bare "__MACOSX" has no slash after it, so isAppleMetadata() misses it.
	n.metadata = isAppleMetadata(name) || name == "__MACOSX";
	return n;
}

} // namespace scan
