// An image's first bytes, the loose file's and the archive member's alike,
// and romtell's verdict on them.
#pragma once

#include "scan.h"

#include "signature.h"

#include <array>
#include <cstddef>

namespace scan {

// The first 32 bytes of an image, of which the last 16 decide.
using Head = std::array<unsigned char, 2 * romtell::HeaderSize>;

// reached is how far into head the image went: one that ends before byte
// 32 has no whole signature, and is not GBDK's.
inline Outcome verdict(const Head &head, std::size_t reached)
{
	const std::size_t got = reached > romtell::HeaderSize ? reached - romtell::HeaderSize : 0;
	return romtell::isGbdk(head.data() + romtell::HeaderOffset, got) ? Outcome::Gbdk
									 : Outcome::Asm;
}

} // namespace scan
