// The hostile inputs of bench/hostile.sh, written into the folder named:
// 7z archives whose headers claim more than their bytes hold, one not
// solid whose header is 16 MiB, a zip whose member cannot be read before
// members that can, and a tree of 20,000 folders one inside the other.
//   romtell_hostile DIR [--quick]
// --quick makes each of them small, for a smoke run.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <lzma.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

void put(Bytes &out, std::uint64_t n, int width)
{
	for (int i = 0; i < width; ++i) {
		out.push_back(static_cast<unsigned char>(n >> (8U * static_cast<unsigned>(i))));
	}
}

std::uint32_t crc(const Bytes &b, std::size_t from = 0, std::size_t n = ~std::size_t{0})
{
	n = std::min(n, b.size() - from);
	return static_cast<std::uint32_t>(
		crc32(crc32(0, nullptr, 0), b.data() + from, static_cast<uInt>(n)));
}

// A 7z number: as many leading one bits as bytes follow.
void number(Bytes &out, std::uint64_t n)
{
	if (n < 0x80) {
		out.push_back(static_cast<unsigned char>(n));
		return;
	}
	out.push_back(0xff);
	put(out, n, 8);
}

// The packed bytes, then the header, behind a signature header whose CRCs
// are right.
Bytes sevenZip(const Bytes &packed, const Bytes &header)
{
	Bytes a = {'7', 'z', 0xbc, 0xaf, 0x27, 0x1c, 0, 4, 0, 0, 0, 0};
	put(a, packed.size(), 8);
	put(a, header.size(), 8);
	put(a, crc(header), 4);
	const std::uint32_t start = crc(a, 12, 20);
	for (int i = 0; i < 4; ++i) {
		a[8 + static_cast<std::size_t>(i)] =
			static_cast<unsigned char>(start >> (8U * static_cast<unsigned>(i)));
	}
	a.insert(a.end(), packed.begin(), packed.end());
	a.insert(a.end(), header.begin(), header.end());
	return a;
}

bool write(const std::string &path, const Bytes &bytes)
{
	FILE *f = std::fopen(path.c_str(), "wb");
	if (f == nullptr) {
		std::perror(path.c_str());
		return false;
	}
	const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
	return std::fclose(f) == 0 && ok;
}

// 2^24 pack streams, of which the header holds no size.
Bytes packStreams(std::uint64_t n)
{
	Bytes h = {0x01, 0x04, 0x06, 0x00};
	number(h, n);
	h.insert(h.end(), {0x09, 0x01, 0x00, 0x00, 0x00, 0x00});
	return sevenZip({}, h);
}

// Two copy folders, of one byte and of none, their substreams claiming n
// files in each, and a CRC for every one.
Bytes substreams(std::uint64_t n)
{
	Bytes h = {0x01, 0x04, 0x06, 0x00, 0x02, 0x09, 0x01, 0x00, 0x00, 0x07, 0x0b, 0x02, 0x00,
		   0x01, 0x01, 0x00, 0x01, 0x01, 0x00, 0x0c, 0x01, 0x00, 0x00, 0x08, 0x0d};
	number(h, n);
	number(h, n);
	h.insert(h.end(), {0x0a, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
	return sevenZip({'x'}, h);
}

// n files, every one with attributes, of which the header holds none.
Bytes files(std::uint64_t n)
{
	Bytes h = {0x01, 0x05};
	number(h, n);
	h.insert(h.end(), {0x15, 0x02, 0x01, 0x00, 0x00, 0x00});
	return sevenZip({}, h);
}

// LZMA2 of the bytes, and the one byte of its properties.
bool lzma2(const Bytes &plain, Bytes &packed, unsigned char &property)
{
	lzma_options_lzma options;
	lzma_lzma_preset(&options, 6);
	lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
	packed.resize(lzma_raw_encoder_memusage(filters) > 0
			      ? plain.size() + plain.size() / 8 + 4096
			      : 0);
	std::size_t used = 0;
	if (lzma_raw_buffer_encode(filters, nullptr, plain.data(), plain.size(), packed.data(),
				   &used, packed.size()) != LZMA_OK) {
		return false;
	}
	packed.resize(used);
	std::uint32_t size = 0;
	lzma_properties_encode(&filters[0], reinterpret_cast<std::uint8_t *>(&size));
	property = static_cast<unsigned char>(size & 0xffU);
	return true;
}

// n members of 32 bytes, each stored in a folder of its own (not solid),
// named as images, then padding to a header of about `header` bytes,
// packed by LZMA2 as 7-Zip packs a header.
bool bigHeader(std::size_t n, std::size_t header, Bytes &out)
{
	Bytes data;
	for (std::size_t i = 0; i < n; ++i) {
		data.insert(data.end(), 32, static_cast<unsigned char>('A' + i % 26));
	}
	Bytes h = {0x01, 0x04, 0x06, 0x00};
	number(h, n);
	h.push_back(0x09);
	for (std::size_t i = 0; i < n; ++i) {
		number(h, 32);
	}
	h.insert(h.end(), {0x00, 0x07, 0x0b});
	number(h, n);
	h.push_back(0x00);
	for (std::size_t i = 0; i < n; ++i) {
		h.insert(h.end(), {0x01, 0x01, 0x00});
	}
	h.push_back(0x0c);
	for (std::size_t i = 0; i < n; ++i) {
		number(h, 32);
	}
	// The substreams, which libarchive wants even where they say nothing.
	h.insert(h.end(), {0x00, 0x08, 0x00, 0x00, 0x05});
	number(h, n);
	Bytes names;
	for (std::size_t i = 0; i < n; ++i) {
		for (const char c : std::to_string(i) + ".gb") {
			names.push_back(static_cast<unsigned char>(c));
			names.push_back(0);
		}
		names.insert(names.end(), {0, 0});
	}
	h.push_back(0x11);
	number(h, names.size() + 1);
	h.push_back(0x00);
	h.insert(h.end(), names.begin(), names.end());
	// Padding in properties of 60,000 bytes, which readers pass over:
	// libarchive takes at most 64 KiB of a header at a time.
	while (h.size() + 60016 < header) {
		h.push_back(0x19);
		number(h, 60000);
		h.insert(h.end(), 60000, 0);
	}
	h.insert(h.end(), {0x00, 0x00});
	Bytes packed;
	unsigned char property = 0;
	if (!lzma2(h, packed, property)) {
		return false;
	}
	Bytes encoded = {0x17, 0x06};
	number(encoded, data.size());
	number(encoded, 1);
	encoded.push_back(0x09);
	number(encoded, packed.size());
	encoded.insert(encoded.end(),
		       {0x00, 0x07, 0x0b, 0x01, 0x00, 0x01, 0x21, 0x21, 0x01, property, 0x0c});
	number(encoded, h.size());
	encoded.insert(encoded.end(), {0x0a, 0x01});
	put(encoded, crc(h), 4);
	encoded.insert(encoded.end(), {0x00, 0x00});
	data.insert(data.end(), packed.begin(), packed.end());
	out = sevenZip(data, encoded);
	return true;
}

// A stored zip member of `size` bytes, its local header and its entry in
// the directory.
struct Zip {
	Bytes local;
	Bytes directory;
	std::uint16_t entries = 0;

	void add(const std::string &name, const Bytes &data, std::uint16_t method)
	{
		const std::uint32_t at = static_cast<std::uint32_t>(local.size());
		const std::uint32_t sum = crc(data);
		for (Bytes *b : {&local, &directory}) {
			const bool central = b == &directory;
			put(*b, central ? 0x02014b50 : 0x04034b50, 4);
			if (central) {
				put(*b, 20, 2);
			}
			put(*b, 20, 2);
			put(*b, 0, 2);
			put(*b, method, 2);
			put(*b, 0, 4);
			put(*b, sum, 4);
			put(*b, data.size(), 4);
			put(*b, data.size(), 4);
			put(*b, name.size(), 2);
			put(*b, 0, 2);
			if (central) {
				put(*b, 0, 2);
				put(*b, 0, 2);
				put(*b, 0, 2);
				put(*b, 0, 4);
				put(*b, at, 4);
			}
			b->insert(b->end(), name.begin(), name.end());
		}
		local.insert(local.end(), data.begin(), data.end());
		++entries;
	}
	Bytes bytes() const
	{
		Bytes all = local;
		all.insert(all.end(), directory.begin(), directory.end());
		put(all, 0x06054b50, 4);
		put(all, 0, 4);
		put(all, entries, 2);
		put(all, entries, 2);
		put(all, directory.size(), 4);
		put(all, local.size(), 4);
		put(all, 0, 2);
		return all;
	}
};

// n images after a member whose data, deflated by its header's word, is
// no deflate stream.
Bytes failingZip(std::size_t n)
{
	Zip zip;
	zip.add("bad.gb", Bytes(64, 0xff), 8);
	for (std::size_t i = 0; i < n; ++i) {
		zip.add(std::to_string(i) + ".gb", Bytes(64, 'A'), 0);
	}
	return zip.bytes();
}

// n images in folders of their own, stored, the first's folder by a coder
// that no reader knows: the images after it are reached by fresh readings.
Bytes failingSevenZip(std::size_t n)
{
	Bytes data;
	Bytes h = {0x01, 0x04, 0x06, 0x00};
	number(h, n);
	h.push_back(0x09);
	for (std::size_t i = 0; i < n; ++i) {
		data.insert(data.end(), 32, 'A');
		number(h, 32);
	}
	h.insert(h.end(), {0x00, 0x07, 0x0b});
	number(h, n);
	h.push_back(0x00);
	for (std::size_t i = 0; i < n; ++i) {
		h.insert(h.end(), {0x01, 0x01, static_cast<unsigned char>(i == 0 ? 0x7f : 0x00)});
	}
	h.push_back(0x0c);
	for (std::size_t i = 0; i < n; ++i) {
		number(h, 32);
	}
	h.insert(h.end(), {0x00, 0x08, 0x00, 0x00, 0x05});
	number(h, n);
	Bytes names;
	for (std::size_t i = 0; i < n; ++i) {
		for (const char c : std::to_string(i) + ".gb") {
			names.push_back(static_cast<unsigned char>(c));
			names.push_back(0);
		}
		names.insert(names.end(), {0, 0});
	}
	h.push_back(0x11);
	number(h, names.size() + 1);
	h.push_back(0x00);
	h.insert(h.end(), names.begin(), names.end());
	h.insert(h.end(), {0x00, 0x00});
	return sevenZip(data, h);
}

// depth folders, each inside the one before, the last holding an image.
bool deepTree(const std::string &at, std::size_t depth)
{
	if (mkdir(at.c_str(), 0755) != 0) {
		std::perror(at.c_str());
		return false;
	}
	int fd = open(at.c_str(), O_RDONLY | O_DIRECTORY);
	for (std::size_t i = 0; i < depth && fd >= 0; ++i) {
		if (mkdirat(fd, "d", 0755) != 0) {
			std::perror("mkdirat");
			return false;
		}
		const int next = openat(fd, "d", O_RDONLY | O_DIRECTORY);
		close(fd);
		fd = next;
	}
	if (fd < 0) {
		std::perror("openat");
		return false;
	}
	const int image = openat(fd, "deep.gb", O_WRONLY | O_CREAT | O_TRUNC, 0644);
	const bool ok = image >= 0 && ::write(image, std::string(512, 'A').data(), 512) == 512;
	if (image >= 0) {
		close(image);
	}
	close(fd);
	return ok;
}

} // namespace

int main(int argc, char **argv)
{
	if (argc < 2) {
		std::fprintf(stderr, "usage: romtell_hostile DIR [--quick | --seeds]\n");
		return 2;
	}
	const std::string dir = argv[1];
	const std::string mode = argc > 2 ? argv[2] : "";
	// The full set; a small one for a smoke run; the fuzz seeds, smaller
	// still and without the tree.
	const bool quick = mode == "--quick";
	const bool seeds = mode == "--seeds";
	const std::size_t members = seeds ? 8 : quick ? 256 : 2048;
	const std::size_t header = seeds   ? std::size_t{64} << 10U
				   : quick ? std::size_t{1} << 20U
					   : (std::size_t{16} << 20U) - 4096;
	const std::size_t images = seeds ? 3 : quick ? 20 : 200;
	Bytes big;
	bool ok = bigHeader(members, header, big) &&
		  write(dir + "/pack-streams.7z", packStreams(std::uint64_t{1} << 24U)) &&
		  write(dir + "/substreams.7z", substreams(100000000)) &&
		  write(dir + "/files.7z", files(100000000)) &&
		  write(dir + "/big-header.7z", big) &&
		  write(dir + "/failing.zip", failingZip(images)) &&
		  write(dir + "/failing.7z", failingSevenZip(images));
	if (!seeds) {
		ok = ok && deepTree(dir + "/deep", quick ? 2000 : 20000);
	}
	return ok ? 0 : 1;
}
