// What the two readers of DATs share: the rules for a ROM's fields, and
// what a DAT read so far has become. Used by dat.cpp, dat_xml.cpp and
// dat_text.cpp alone.
#pragma once

#include "scan/dat.h"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace scan::dats {

// A hexadecimal digit's value, in either case, or -1: by table, since a
// large DAT holds some 80 of them an entry.
inline int hexDigit(char c)
{
	static constexpr std::array<signed char, 256> digits = [] {
		std::array<signed char, 256> t{};
		for (auto &d : t) {
			d = -1;
		}
		for (std::size_t i = 0; i < 10; ++i) {
			t['0' + i] = static_cast<signed char>(i);
		}
		for (std::size_t i = 0; i < 6; ++i) {
			t['a' + i] = static_cast<signed char>(10 + i);
			t['A' + i] = static_cast<signed char>(10 + i);
		}
		return t;
	}();
	return digits[static_cast<unsigned char>(c)];
}

// The fields of the ROM being read: each taken once, its name and size
// required.
class RomFields {
public:
	// "" where VALUE is taken for KEY (or KEY is no field of a ROM's), else
	// why it is not.
	std::string set(std::string_view key, std::string_view value);
	// "" where the ROM is whole, else what it lacks.
	[[nodiscard]] std::string whole() const;
	DatEntry entry;

private:
	std::string take(unsigned field, std::string_view value);
	unsigned seen_ = 0;
};

// The entries read so far, within the limits.
class Builder {
public:
	explicit Builder(const DatLimits &limits) : limits_(limits)
	{
	}
	// "" where taken, else why not.
	std::string add(DatEntry entry);
	[[nodiscard]] const DatLimits &limits() const
	{
		return limits_;
	}
	// The DAT, or the error of one with no ROM entry at LINE.
	DatRead finish(std::size_t line);
	Dat dat;

private:
	const DatLimits &limits_;
};

std::string tooLong(const DatLimits &limits);

DatRead readXml(std::string_view bytes, const DatLimits &limits);
DatRead readText(std::string_view bytes, const DatLimits &limits);

} // namespace scan::dats
