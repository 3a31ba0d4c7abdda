/*
 * Makes the test images and the lines expected for them, from fixed arithmetic and seeds so that a
 * run can be repeated. image fills a pattern, lays the signature over it and, for ASM, spoils one
 * bit through flipped.
 */
#include "images.h"

#include <random>

namespace romtell::test {

std::string image(bool gbdk, std::size_t size, unsigned seed)
{
	std::string img(size, '\0');
	// The remainder is 0 to 192, so bytes run from 0x31 to 0xF1 and are never zero. As 7 and 193
	// share no factor, the pattern repeats only after 193 bytes.
	for (std::size_t i = 0; i < img.size(); ++i)
		img[i] = static_cast<char>(0x31 + (i * 7 + seed) % 193);
	img = withSignature(img);
	// Byte 23 is the signature's eighth: 0x01 becomes 0x11. An image under 24 bytes makes flipped
	// throw std::out_of_range.
	return gbdk ? img : flipped(img, 23, 0x10);
}

std::string flipped(std::string img, std::size_t at, unsigned char bits)
{
	img.at(at) = static_cast<char>(static_cast<unsigned char>(img[at]) ^ bits);
	return img;
}

std::string withSignature(std::string bytes)
{
	// A string that ends inside the signature's place gets just the part that fits.
	for (std::size_t i = 0; i < Signature.size() && HeaderOffset + i < bytes.size(); ++i)
		bytes[HeaderOffset + i] = static_cast<char>(Signature[i]);
	return bytes;
}

std::string noise(std::size_t size)
{
	std::string s(size, '\0');
	std::uint32_t x = 2463534242U;
	for (auto &c : s) {
		x ^= x << 13;
		x ^= x >> 17;
		x ^= x << 5;
		c = static_cast<char>(x >> 24);
	}
	return s;
}

std::string randomBytes(std::uint32_t seed, std::size_t size)
{
	std::mt19937 twister(seed);
	std::string s(size, '\0');
	for (auto &c : s)
		c = static_cast<char>(twister() >> 24U);
	return s;
}

std::string line(const std::string &name, bool gbdk, const std::string &to)
{
	const std::size_t pad = name.size() < 40 ? 40 - name.size() : 0;
	return std::string(pad, ' ') + name + (gbdk ? " -- GBDK" : " -- ASM") +
	       (to.empty() ? "" : " -> " + to) + "\n";
}

std::string failure(const std::string &name, const std::string &reason)
{
	return "romtell-scan: " + name + ": " + reason + "\n";
}

std::string textMode(const std::string &text)
{
#ifdef _WIN32
	std::string t;
	for (char c : text)
		t += c == '\n' ? std::string("\r\n") : std::string(1, c);
	return t;
#else
	return text;
#endif
}

std::string lineFeeds(const std::string &text)
{
#ifdef _WIN32
	std::string lf;
	// Only a CR directly before a line feed is dropped; a lone one stays.
	for (std::size_t i = 0; i < text.size(); ++i)
		if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
			lf += text[i];
	return lf;
#else
	return text;
#endif
}

} // namespace romtell::test
