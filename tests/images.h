// The images that romtell-scan's suites make.
#pragma once

#include "signature.h"

#include <cstddef>
#include <string>

namespace romtell::test {

// An image of size bytes with the signature in place and no run of equal
// bytes elsewhere that a careless comparison could lean on.
inline std::string gbdkImage(std::size_t size = 512)
{
	std::string img(size, '\0');
	for (std::size_t i = 0; i < img.size(); ++i)
		img[i] = static_cast<char>(0x31 + i % 97);
	for (std::size_t i = 0; i < romtell::Signature.size(); ++i)
		img[16 + i] = static_cast<char>(romtell::Signature[i]);
	return img;
}

} // namespace romtell::test
