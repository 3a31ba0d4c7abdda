// Archives made in memory with libarchive's own writer, for the judging's
// cases, and the bytes that damage them.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace unit {

struct Entry {
	std::string name;
	std::string bytes;
	// A tar's hard link to the file of this name, which carries no data.
	std::string hardLink = {};
	bool folder = false;
};

struct Writer {
	int (*format)(archive *);
	int (*filter)(archive *) = nullptr;
	const char *options = nullptr;
};

inline const Writer ZipStored{archive_write_set_format_zip, nullptr, "zip:compression=store"};
inline const Writer ZipDeflated{archive_write_set_format_zip, nullptr, "zip:compression=deflate"};
inline const Writer Tar{archive_write_set_format_pax_restricted};
inline const Writer TarGz{archive_write_set_format_pax_restricted, archive_write_add_filter_gzip};
inline const Writer SevenZip{archive_write_set_format_7zip};
inline const Writer SevenZipStored{archive_write_set_format_7zip, nullptr,
				   "7zip:compression=store"};

inline void check(int r, archive *a)
{
	if (r < ARCHIVE_WARN) {
		const char *text = archive_error_string(a);
		throw std::runtime_error(text != nullptr ? text : "libarchive's writer failed");
	}
}

inline std::string archiveOf(const Writer &how, const std::vector<Entry> &entries)
{
	archive *a = archive_write_new();
	std::vector<char> buffer(std::size_t{4} << 20U);
	std::size_t used = 0;
	check(how.format(a), a);
	if (how.filter != nullptr) {
		check(how.filter(a), a);
	}
	if (how.options != nullptr) {
		check(archive_write_set_options(a, how.options), a);
	}
	// Every byte as written, no block padding beyond the format's own.
	check(archive_write_set_bytes_in_last_block(a, 1), a);
	check(archive_write_open_memory(a, buffer.data(), buffer.size(), &used), a);
	for (const Entry &e : entries) {
		archive_entry *entry = archive_entry_new();
		archive_entry_copy_pathname(entry, e.name.c_str());
		archive_entry_set_mtime(entry, 1700000000, 0);
		if (e.folder) {
			archive_entry_set_filetype(entry, AE_IFDIR);
			archive_entry_set_perm(entry, 0755);
		} else {
			archive_entry_set_filetype(entry, AE_IFREG);
			archive_entry_set_perm(entry, 0644);
		}
		if (!e.hardLink.empty()) {
			archive_entry_copy_hardlink(entry, e.hardLink.c_str());
		} else if (!e.folder) {
			archive_entry_set_size(entry, static_cast<la_int64_t>(e.bytes.size()));
		}
		check(archive_write_header(a, entry), a);
		if (!e.bytes.empty() && e.hardLink.empty() &&
		    archive_write_data(a, e.bytes.data(), e.bytes.size()) !=
			    static_cast<la_ssize_t>(e.bytes.size())) {
			check(ARCHIVE_FATAL, a);
		}
		archive_entry_free(entry);
	}
	check(archive_write_close(a), a);
	archive_write_free(a);
	return {buffer.data(), used};
}

inline std::uint64_t le(const std::string &bytes, std::size_t at, int width)
{
	std::uint64_t n = 0;
	for (int i = width - 1; i >= 0; --i) {
		n = n << 8U | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
	}
	return n;
}

// A number as little-endian bytes, as zip keeps its fields.
inline std::string field(std::uint64_t n, int width)
{
	std::string s;
	for (int i = 0; i < width; ++i) {
		s += static_cast<char>(n >> (8U * static_cast<unsigned>(i)) & 0xffU);
	}
	return s;
}

// Where the data of the zip member named name begins, from its local
// header.
inline std::size_t zipData(const std::string &zip, const std::string &name)
{
	for (std::size_t at = zip.find("PK\3\4"); at != std::string::npos;
	     at = zip.find("PK\3\4", at + 4)) {
		const auto length = static_cast<std::size_t>(le(zip, at + 26, 2));
		if (zip.compare(at + 30, length, name) == 0) {
			return at + 30 + length + static_cast<std::size_t>(le(zip, at + 28, 2));
		}
	}
	throw std::runtime_error("no member " + name);
}

// 7z by hand, for what no writer makes: a header's own bytes behind a
// signature header whose CRCs are right.
inline std::string sevenZipOf(const std::string &packed, const std::string &header)
{
	const auto sum = [](const std::string &b, std::size_t from, std::size_t n) {
		return static_cast<std::uint32_t>(crc32(
			crc32(0, nullptr, 0), reinterpret_cast<const Bytef *>(b.data() + from),
			static_cast<uInt>(n)));
	};
	std::string a = std::string("7z\xbc\xaf\x27\x1c\0\4", 8) + field(0, 4) +
			field(packed.size(), 8) + field(header.size(), 8) +
			field(sum(header, 0, header.size()), 4);
	a.replace(8, 4, field(sum(a, 12, 20), 4));
	return a + packed + header;
}

// A 7z number, in the nine bytes that hold any.
inline std::string number7z(std::uint64_t n)
{
	return n < 0x80 ? std::string(1, static_cast<char>(n)) : "\xff" + field(n, 8);
}

// Members in folders by the coder whose ID each folder gives (0 copies),
// the names in a plain header: a folder of one member each is not solid.
struct Member7z {
	std::string name;
	std::string bytes;
};
struct Folder7z {
	std::vector<Member7z> members;
	unsigned char coder = 0;
};
inline std::string sevenZipFolders(const std::vector<Folder7z> &folders)
{
	std::string packed;
	std::string packSizes;
	std::string coders;
	std::string counts;
	std::string sizes;
	std::string names;
	std::size_t files = 0;
	for (const Folder7z &f : folders) {
		std::string data;
		for (std::size_t i = 0; i < f.members.size(); ++i) {
			data += f.members[i].bytes;
			if (i + 1 < f.members.size()) {
				sizes += number7z(f.members[i].bytes.size());
			}
			for (const char c : f.members[i].name) {
				names += std::string(1, c) + '\0';
			}
			names += std::string(2, '\0');
		}
		packed += data;
		packSizes += number7z(data.size());
		coders += std::string("\x01\x01", 2) + static_cast<char>(f.coder);
		counts += number7z(f.members.size());
		files += f.members.size();
	}
	const std::string n = number7z(folders.size());
	const std::string header = std::string("\x01\x04\x06\x00", 4) + n + '\x09' + packSizes +
				   '\0' + std::string("\x07\x0b", 2) + n + '\0' + coders + '\x0c' +
				   packSizes + std::string("\x00\x08\x0d", 3) + counts + '\x09' +
				   sizes + std::string("\x00\x00\x05", 3) + number7z(files) +
				   '\x11' + number7z(names.size() + 1) + '\0' + names +
				   std::string("\x00\x00", 2);
	return sevenZipOf(packed, header);
}

} // namespace unit
