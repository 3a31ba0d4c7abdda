// Archives written with libarchive, as the suites' collections hold them.
#pragma once

#include <string>
#include <vector>

struct archive;

namespace romtell::test {

struct Member {
	std::string name; // as stored, raw bytes
	std::string bytes;
	bool folder = false;
};

struct Writer {
	using Step = int (*)(archive *);
	Writer(Step format_, std::vector<Step> filters_ = {}, std::string options_ = "",
	       std::string passphrase_ = "", bool pipe_ = false, bool utf8_ = false);
	Step format;
	std::vector<Step> filters;
	std::string options;
	std::string passphrase;
	// Written into a pipe, so that the writer cannot go back to a header.
	bool pipe;
	// The names handed over as UTF-8, for a format that keeps them so.
	bool utf8;
};

int zipFormat(archive *a);
int paxFormat(archive *a);
int sevenZipFormat(archive *a);

// Inline, so that each is made before any case table of a suite that
// includes this takes a copy.
inline const Writer ZipStored{zipFormat, {}, "zip:compression=store"};
inline const Writer ZipDeflated{zipFormat, {}, "zip:compression=deflate"};
inline const Writer ZipUtf8{zipFormat, {},    "zip:compression=store,zip:hdrcharset=UTF-8",
			    "",        false, true};
// ZipCrypto, with the passphrase "secret".
inline const Writer ZipEncrypted{zipFormat, {}, "zip:encryption=zipcrypt", "secret"};

// The archive at path, its folders made first.
void writeArchive(const std::string &path, const Writer &how, const std::vector<Member> &members);

// The archive's bytes, written in memory (never through a pipe).
std::string archiveOf(const std::vector<Member> &members, const Writer &how = ZipStored);

} // namespace romtell::test
