// A DAT's format told from its first bytes, its file read within the limit
// on its size, and the rules for the fields of a ROM that both formats
// share.
#include "scan/dat.h"
#include "scan/dat_read.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

namespace scan {

namespace dats {

namespace {

enum Field : unsigned { Name = 1, Size = 2, Crc = 4, Md5 = 8, Sha1 = 16, Status = 32 };

// DIGITS hexadecimal digits, in either case, kept in lower case.
bool hex(std::string_view value, std::size_t digits, std::string &out)
{
	if (value.size() != digits) {
		return false;
	}
	out.resize(digits);
	for (std::size_t i = 0; i < digits; ++i) {
		const int d = hexDigit(value[i]);
		if (d < 0) {
			out.clear();
			return false;
		}
		out[i] = "0123456789abcdef"[d];
	}
	return true;
}

bool decimal(std::string_view value, std::uint64_t &out)
{
	if (value.empty()) {
		return false;
	}
	std::uint64_t n = 0;
	for (const char c : value) {
		if (c < '0' || c > '9') {
			return false;
		}
		const auto d = static_cast<std::uint64_t>(c - '0');
		if (n > (UINT64_MAX - d) / 10) {
			return false;
		}
		n = n * 10 + d;
	}
	out = n;
	return true;
}

} // namespace

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a key, then its value, as a DAT has them
std::string RomFields::set(std::string_view key, std::string_view value)
{
	unsigned field = 0;
	if (key == "name") {
		field = Name;
	} else if (key == "size") {
		field = Size;
	} else if (key == "crc") {
		field = Crc;
	} else if (key == "md5") {
		field = Md5;
	} else if (key == "sha1") {
		field = Sha1;
	} else if (key == "status") {
		field = Status;
	} else {
		// Dates, serials, headers' offsets: nothing that matching uses.
		return "";
	}
	if ((seen_ & field) != 0) {
		return "a ROM's " + std::string(key) + " given twice";
	}
	seen_ |= field;
	std::string text;
	switch (field) {
	case Name:
		entry.rom = std::string(value);
		return "";
	case Size:
		if (!decimal(value, entry.size)) {
			return "a ROM's size is not a decimal number of at most 64 bits: \"" +
			       std::string(value) + "\"";
		}
		return "";
	case Crc:
		if (!hex(value, 8, text)) {
			return "a ROM's crc is not 8 hexadecimal digits: \"" + std::string(value) +
			       "\"";
		}
		entry.hasCrc32 = true;
		entry.crc32 = 0;
		for (const char c : text) {
			entry.crc32 = entry.crc32 << 4 | static_cast<std::uint32_t>(hexDigit(c));
		}
		return "";
	case Md5:
		if (!hex(value, 32, entry.md5)) {
			return "a ROM's md5 is not 32 hexadecimal digits: \"" + std::string(value) +
			       "\"";
		}
		return "";
	case Sha1:
		if (!hex(value, 40, entry.sha1)) {
			return "a ROM's sha1 is not 40 hexadecimal digits: \"" +
			       std::string(value) + "\"";
		}
		return "";
	default:
		break;
	}
	if (value == "good") {
		entry.status = RomStatus::Good;
	} else if (value == "baddump") {
		entry.status = RomStatus::BadDump;
	} else if (value == "nodump") {
		entry.status = RomStatus::NoDump;
	} else if (value == "verified") {
		entry.status = RomStatus::Verified;
	} else {
		return "a ROM's status is none of good, baddump, nodump and verified: \"" +
		       std::string(value) + "\"";
	}
	return "";
}

std::string RomFields::whole() const
{
	if ((seen_ & Name) == 0) {
		return "a ROM without a name";
	}
	if ((seen_ & Size) == 0) {
		return "a ROM without a size";
	}
	return "";
}

std::string Builder::add(DatEntry entry)
{
	if (dat.entries.size() >= limits_.entries) {
		return "more than " + std::to_string(limits_.entries) + " ROM entries";
	}
	dat.entries.push_back(std::move(entry));
	return "";
}

DatRead Builder::finish(std::size_t line)
{
	if (dat.entries.empty()) {
		return DatError{line, "no ROM entries"};
	}
	return std::move(dat);
}

std::string tooLong(const DatLimits &limits)
{
	return "a value longer than " + std::to_string(limits.value) + " bytes";
}

} // namespace dats

DatRead readDat(std::string_view bytes, const DatLimits &limits)
{
	if (bytes.size() > limits.bytes) {
		return DatError{0, "larger than " + std::to_string(limits.bytes) + " bytes"};
	}
	std::size_t at = 0;
	if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
		at = 3;
	}
	while (at < bytes.size() &&
	       (bytes[at] == ' ' || bytes[at] == '\t' || bytes[at] == '\r' || bytes[at] == '\n')) {
		++at;
	}
	if (at < bytes.size() && bytes[at] == '<') {
		// expat reads the byte order mark itself.
		return dats::readXml(bytes, limits);
	}
	return dats::readText(bytes, limits);
}

DatRead readDatFile(const std::string &path, const DatLimits &limits)
{
	const std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(std::fopen(path.c_str(), "rb"),
								    std::fclose);
	if (!file) {
		return DatError{0, std::strerror(errno)};
	}
	// Read until one byte beyond the limit, whatever the file claims its
	// size to be: a FIFO or a growing file has none to claim.
	std::string bytes;
	std::array<char, 65536> buffer{};
	for (;;) {
		const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), file.get());
		bytes.append(buffer.data(), n);
		if (bytes.size() > limits.bytes) {
			return DatError{0,
					"larger than " + std::to_string(limits.bytes) + " bytes"};
		}
		if (n < buffer.size()) {
			break;
		}
	}
	if (std::ferror(file.get()) != 0) {
		return DatError{0, std::strerror(errno)};
	}
	return readDat(bytes, limits);
}

const char *statusName(RomStatus status)
{
	switch (status) {
	case RomStatus::Good:
		return "good";
	case RomStatus::BadDump:
		return "baddump";
	case RomStatus::NoDump:
		return "nodump";
	case RomStatus::Verified:
		return "verified";
	}
	return "good";
}

} // namespace scan
