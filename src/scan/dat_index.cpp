// The index of the DATs' entries: two sorted tables of (size, sum), found
// by binary search, so that matching an image costs a logarithm of the
// entries whatever their number, and the index no more memory than a key
// an entry.
#include "scan/dat.h"
#include "scan/dat_read.h"

#include <algorithm>
#include <array>
#include <utility>

namespace scan {

namespace {

// A SHA-1's 40 hexadecimal digits as its 20 bytes.
bool sha1Bytes(const std::string &hex, std::array<std::uint8_t, 20> &out)
{
	if (hex.size() != 40) {
		return false;
	}
	for (std::size_t i = 0; i < 20; ++i) {
		const int high = dats::hexDigit(hex[2 * i]);
		const int low = dats::hexDigit(hex[2 * i + 1]);
		if (high < 0 || low < 0) {
			return false;
		}
		out[i] = static_cast<std::uint8_t>(high << 4 | low);
	}
	return true;
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a size, then its CRC-32, as Sums has them
DatIndex::Key crcKey(std::uint64_t size, std::uint32_t crc, DatRef ref)
{
	DatIndex::Key key{size, {}, ref};
	for (std::size_t i = 0; i < 4; ++i) {
		key.sum[i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
	}
	return key;
}

bool sumLess(const DatIndex::Key &a, const DatIndex::Key &b)
{
	if (a.size != b.size) {
		return a.size < b.size;
	}
	return a.sum < b.sum;
}

bool keyLess(const DatIndex::Key &a, const DatIndex::Key &b)
{
	if (sumLess(a, b)) {
		return true;
	}
	if (sumLess(b, a)) {
		return false;
	}
	return a.ref < b.ref;
}

bool matchable(const DatEntry &entry)
{
	return !entry.sha1.empty() || entry.hasCrc32;
}

void found(const std::vector<DatIndex::Key> &keys, const DatIndex::Key &key,
	   std::vector<DatRef> &out)
{
	const auto range = std::equal_range(keys.begin(), keys.end(), key, sumLess);
	for (auto k = range.first; k != range.second; ++k) {
		out.push_back(k->ref);
	}
}

} // namespace

DatIndex::DatIndex(std::vector<Dat> dats) : dats_(std::move(dats))
{
	for (std::size_t d = 0; d < dats_.size(); ++d) {
		const std::vector<DatEntry> &entries = dats_[d].entries;
		for (std::size_t e = 0; e < entries.size(); ++e) {
			const DatEntry &entry = entries[e];
			Key key{entry.size, {}, DatRef{d, e}};
			if (sha1Bytes(entry.sha1, key.sum)) {
				bySha1_.push_back(key);
			} else if (entry.hasCrc32) {
				byCrc32_.push_back(crcKey(entry.size, entry.crc32, DatRef{d, e}));
			}
		}
	}
	std::sort(bySha1_.begin(), bySha1_.end(), keyLess);
	std::sort(byCrc32_.begin(), byCrc32_.end(), keyLess);
}

namespace {

// The longest run of keys of the same sums, and where it ends.
std::size_t longestRun(const std::vector<DatIndex::Key> &keys, DatRef &at)
{
	std::size_t longest = 0;
	for (std::size_t i = 0, run = 0; i < keys.size(); ++i) {
		run = i > 0 && !sumLess(keys[i - 1], keys[i]) ? run + 1 : 1;
		if (run > longest) {
			longest = run;
			at = keys[i].ref;
		}
	}
	return longest;
}

} // namespace

std::size_t DatIndex::widest(DatRef &at) const
{
	DatRef crcAt;
	const std::size_t bySha1 = longestRun(bySha1_, at);
	const std::size_t byCrc32 = longestRun(byCrc32_, crcAt);
	if (byCrc32 > bySha1) {
		at = crcAt;
	}
	// An image of a SHA-1 also matches the entries of its CRC-32 that give
	// no SHA-1: at most both runs.
	return bySha1 + byCrc32;
}

std::vector<DatRef> match(const DatIndex &index, const Sums &sums)
{
	std::vector<DatRef> out;
	if (!sums.known) {
		return out;
	}
	DatIndex::Key key{sums.size, {}, {}};
	if (sha1Bytes(sums.sha1, key.sum)) {
		found(index.bySha1_, key, out);
	}
	found(index.byCrc32_, crcKey(sums.size, sums.crc32, {}), out);
	std::sort(out.begin(), out.end());
	return out;
}

std::vector<DatRef> missing(const DatIndex &index, std::vector<DatRef> matched)
{
	std::sort(matched.begin(), matched.end());
	std::vector<DatRef> out;
	for (std::size_t d = 0; d < index.dats_.size(); ++d) {
		const std::vector<DatEntry> &entries = index.dats_[d].entries;
		for (std::size_t e = 0; e < entries.size(); ++e) {
			const DatRef ref{d, e};
			if (matchable(entries[e]) &&
			    !std::binary_search(matched.begin(), matched.end(), ref)) {
				out.push_back(ref);
			}
		}
	}
	return out;
}

} // namespace scan
