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

namespace {

// The field of a ROM's that a key names, or 0 for one that matching does
// not use (dates, serials, headers' offsets).
unsigned fieldOf(std::string_view key)
{
	static const std::array<std::pair<std::string_view, unsigned>, 6> fields = {{
		{"name", Name},
		{"size", Size},
		{"crc", Crc},
		{"md5", Md5},
		{"sha1", Sha1},
		{"status", Status},
	}};
	for (const auto &[name, field] : fields) {
		if (key == name) {
			return field;
		}
	}
	return 0;
}

std::string quoted(std::string_view value)
{
	return "\"" + std::string(value) + "\"";
}

// "" where the status is one a DAT gives, else why not.
std::string statusOf(std::string_view value, RomStatus &status)
{
	static const std::array<std::pair<std::string_view, RomStatus>, 4> statuses = {{
		{"good", RomStatus::Good},
		{"baddump", RomStatus::BadDump},
		{"nodump", RomStatus::NoDump},
		{"verified", RomStatus::Verified},
	}};
	for (const auto &[name, known] : statuses) {
		if (value == name) {
			status = known;
			return "";
		}
	}
	return "a ROM's status is none of good, baddump, nodump and verified: " + quoted(value);
}

} // namespace

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a key, then its value, as a DAT has them
std::string RomFields::set(std::string_view key, std::string_view value)
{
	const unsigned field = fieldOf(key);
	if (field == 0) {
		return "";
	}
	if ((seen_ & field) != 0) {
		return "a ROM's " + std::string(key) + " given twice";
	}
	seen_ |= field;
	return take(field, value);
}

std::string RomFields::take(unsigned field, std::string_view value)
{
	std::string text;
	switch (field) {
	case Name:
		entry.rom = std::string(value);
		return "";
	case Size:
		return decimal(value, entry.size)
			       ? ""
			       : "a ROM's size is not a decimal number of at most 64 bits: " +
					 quoted(value);
	case Crc:
		if (!hex(value, 8, text)) {
			return "a ROM's crc is not 8 hexadecimal digits: " + quoted(value);
		}
		entry.hasCrc32 = true;
		entry.crc32 = 0;
		for (const char c : text) {
			entry.crc32 = entry.crc32 << 4 | static_cast<std::uint32_t>(hexDigit(c));
		}
		return "";
	case Md5:
		return hex(value, 32, entry.md5)
			       ? ""
			       : "a ROM's md5 is not 32 hexadecimal digits: " + quoted(value);
	case Sha1:
		return hex(value, 40, entry.sha1)
			       ? ""
			       : "a ROM's sha1 is not 40 hexadecimal digits: " + quoted(value);
	default:
		return statusOf(value, entry.status);
	}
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
