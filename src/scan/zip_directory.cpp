#include "zip_directory.h"

#include "bytes.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace scan {
namespace {

constexpr std::size_t EndRecord = 22;
constexpr std::size_t Locator = 20;

// The count of the zip64 record that the locator at p points to.
ZipCount zip64Entries(const Bytes &bytes, const unsigned char *locator)
{
	std::array<unsigned char, 40> record{};
	if (!bytes.readAt(record.data(), record.size(), le(locator + 8, 8)) ||
	    std::memcmp(record.data(), "PK\6\6", 4) != 0) {
		return {};
	}
	return {static_cast<std::size_t>(le(record.data() + 32, 8)), false};
}

} // namespace

ZipCount zipEntries(const Bytes &bytes)
{
	std::uint64_t size = 0;
	if (!bytes.size(size) || size < EndRecord) {
		return {};
	}
	// The closing record is 22 bytes and a comment of up to 65,535, and a
	// zip64 locator may come before it.
	const std::uint64_t span = std::min<std::uint64_t>(size, EndRecord + 65535 + Locator);
	std::vector<unsigned char> tail(static_cast<std::size_t>(span));
	if (!bytes.readAt(tail.data(), tail.size(), size - span)) {
		return {};
	}
	// The last record whose comment ends the file.
	for (std::size_t at = tail.size() - EndRecord + 1; at-- > 0;) {
		const unsigned char *p = tail.data() + at;
		if (std::memcmp(p, "PK\5\6", 4) != 0 ||
		    at + EndRecord + le(p + 20, 2) != tail.size()) {
			continue;
		}
		const std::uint64_t entries = le(p + 10, 2);
		if (entries != 0xffffU) {
			return {static_cast<std::size_t>(entries), true};
		}
		// Zip64: the count is in a record that a locator just before
		// this one points to.
		if (at < Locator || std::memcmp(p - Locator, "PK\6\7", 4) != 0) {
			return {};
		}
		return zip64Entries(bytes, p - Locator);
	}
	return {};
}

bool zipLocalName(const Bytes &bytes, std::uint64_t end, std::string &name)
{
	constexpr std::size_t Fixed = 30;
	const std::uint64_t span = std::min<std::uint64_t>(end, Fixed + std::uint64_t{2} * 65535);
	std::vector<unsigned char> before(static_cast<std::size_t>(span));
	if (span < Fixed || !bytes.readAt(before.data(), before.size(), end - span)) {
		return false;
	}
	// The nearest header whose lengths reach end exactly: a signature
	// within a name or an extra field further back is passed over.
	for (std::size_t at = before.size() - Fixed + 1; at-- > 0;) {
		const unsigned char *p = before.data() + at;
		if (std::memcmp(p, "PK\3\4", 4) != 0) {
			continue;
		}
		const std::uint64_t length = le(p + 26, 2);
		if (at + Fixed + length + le(p + 28, 2) == before.size()) {
			name.assign(reinterpret_cast<const char *>(p + Fixed),
				    static_cast<std::size_t>(length));
			return true;
		}
	}
	return false;
}

} // namespace scan
