// Any bytes as a name, in every form the output takes: for a terminal no
// byte that could move the cursor or change the terminal comes through,
// into a pipe the bytes come through as they are, and JSON gives the name
// back, as a string or, where it is not UTF-8, as base64.
#include "scan/format.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

using Json = nlohmann::json;
namespace format = scan::format;

void check(bool ok)
{
	if (!ok) {
		std::abort();
	}
}

// No C0 control, DEL or C1 control (C2 80 to C2 9F) in text, but for a
// record's end.
bool safe(const std::string &text, std::size_t end)
{
	for (std::size_t i = 0; i < end; ++i) {
		const auto c = static_cast<unsigned char>(text[i]);
		if (c < 0x20 || c == 0x7F ||
		    (c == 0xC2 && i + 1 < end &&
		     (static_cast<unsigned char>(text[i + 1]) & 0xE0U) == 0x80U)) {
			return false;
		}
	}
	return true;
}

bool safeRecord(const std::string &record, char end)
{
	return !record.empty() && record.back() == end && safe(record, record.size() - 1);
}

std::string unbase64(const std::string &digits)
{
	static const std::string alphabet =
		"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
	std::string out;
	std::uint32_t bits = 0;
	int held = 0;
	for (const char d : digits) {
		if (d == '=') {
			break;
		}
		const std::size_t v = alphabet.find(d);
		check(v != std::string::npos);
		bits = bits << 6U | static_cast<std::uint32_t>(v);
		held += 6;
		if (held >= 8) {
			held -= 8;
			out += static_cast<char>(bits >> static_cast<unsigned>(held) & 0xFFU);
		}
	}
	check(format::base64(out) == digits);
	return out;
}

bool utf8(const std::string &name)
{
	try {
		(void)Json(name).dump();
		return true;
	} catch (const Json::type_error &) {
		return false;
	}
}

// The name under key, or its bytes under key_base64 where it is not UTF-8.
void givesBack(const Json &record, const std::string &key, const std::string &name)
{
	const bool whole = utf8(name);
	check(record.contains(key + "_base64") != whole);
	if (whole) {
		check(record.at(key).get<std::string>() == name);
	} else {
		check(unbase64(record.at(key + "_base64").get<std::string>()) == name);
	}
}

format::Style style(scan::Form form, bool terminal)
{
	format::Style s;
	s.form = form;
	s.terminal = terminal;
	s.words = &format::words(scan::Sort::Move, false);
	return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	const std::string name(reinterpret_cast<const char *>(data), size);
	check(format::shown(name, false) == name);
	check(safe(format::shown(name, true), format::shown(name, true).size()));
	check(safeRecord(format::note(name, name, true), '\n'));

	scan::Placement went;
	went.result = scan::Placement::Result::Placed;
	went.destination = name;
	const format::Verdict v{name, &name, scan::Outcome::Gbdk, nullptr, &went};
	check(safeRecord(format::verdict(v, style(scan::Form::Lines, true)), '\n'));
	check(safeRecord(format::verdict(v, style(scan::Form::Paths, true)), '\n'));
	check(format::verdict(v, style(scan::Form::Paths, false)) == name + '\n');
	for (const bool terminal : {false, true}) {
		const std::string line = format::verdict(v, style(scan::Form::Json, terminal));
		check(!terminal || safeRecord(line, '\n'));
		const Json record = Json::parse(line);
		givesBack(record, "path", name);
		givesBack(record, "member", name);
		givesBack(record, "moved_to", name);
		const std::string failure = format::failure(name, nullptr, name, terminal);
		check(!terminal || safeRecord(failure, '\n'));
		givesBack(Json::parse(failure), "path", name);
	}
	return 0;
}
