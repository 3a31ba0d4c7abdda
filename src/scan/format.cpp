#include "format.h"
#include "dat.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cinttypes>
#include <cstdio>

namespace scan::format {
namespace {

using Json = nlohmann::ordered_json;

// A name as a JSON string; where it is not UTF-8, which JSON cannot carry,
// the string shows each stray byte as U+FFFD and its exact bytes follow.
void putName(Json &record, const char *key, const std::string &name)
{
	record[key] = name;
	try {
		(void)Json(name).dump();
	} catch (const Json::type_error &) {
		record[std::string(key) + "_base64"] = base64(name);
	}
}

// An image's size and checksums, under --verify, as DAT files give them:
// the CRC-32 and SHA-1 in lower-case hexadecimal.
void putSums(Json &record, const Sums *sums)
{
	if (sums == nullptr || !sums->known) {
		return;
	}
	std::array<char, 9> crc{};
	std::snprintf(crc.data(), crc.size(), "%08" PRIx32, sums->crc32);
	record["size"] = sums->size;
	record["crc32"] = crc.data();
	record["sha1"] = sums->sha1;
}

// A C1 control at i, as UTF-8 writes them: C2 80 to C2 9F.
bool c1At(const std::string &text, std::size_t i)
{
	return static_cast<unsigned char>(text[i]) == 0xC2 && i + 1 < text.size() &&
	       (static_cast<unsigned char>(text[i + 1]) & 0xE0U) == 0x80U;
}

// JSON escapes the C0 controls, but lets DEL and the C1 controls through as
// they are: for a terminal those are escaped too (JSON may escape any
// character), so that no name can change the terminal.
std::string jsonLine(const Json &record, bool terminal)
{
	std::string text = record.dump(-1, ' ', false, Json::error_handler_t::replace);
	if (terminal) {
		std::string out;
		out.reserve(text.size());
		for (std::size_t i = 0; i < text.size(); ++i) {
			const bool c1 = c1At(text, i);
			if (text[i] != '\x7f' && !c1) {
				out += text[i];
				continue;
			}
			std::array<char, 7> escape{};
			std::snprintf(escape.data(), escape.size(), "\\u%04x",
				      static_cast<unsigned char>(c1 ? text[++i] : text[i]));
			out += escape.data();
		}
		text = std::move(out);
	}
	return text + '\n';
}

// Whether the record says what the DATs named the image: with --dat, where
// its sums are known (not a FIFO's).
bool naming(const Verdict &v, const Style &style)
{
	return style.dats != nullptr && v.sums != nullptr && v.sums->known;
}

// Bad and missing dumps are said; a good or verified one goes without.
bool doubtful(RomStatus status)
{
	return status == RomStatus::BadDump || status == RomStatus::NoDump;
}

// After the verdict, padded to GBDK's width so that the names line up:
// "  [GAME]" for each entry matched, its status where doubtful, and the
// DAT's ROM name where the image goes by another.
std::string named(const Verdict &v, const Style &style)
{
	std::string text(v.outcome == Outcome::Gbdk ? "" : " ");
	if (v.named == nullptr || v.named->empty()) {
		return text + "  not in any DAT";
	}
	for (const Named &n : *v.named) {
		const DatEntry &e = style.dats->entry(n.ref);
		text += "  [" + shown(e.game, style.terminal) + "]";
		if (doubtful(e.status)) {
			text += std::string(" (") + statusName(e.status) + ")";
		}
		if (n.renamed) {
			text += " renamed: " + shown(e.rom, style.terminal);
		}
	}
	return text;
}

void putEntry(Json &record, const DatIndex &dats, const Named &n)
{
	const DatEntry &e = dats.entry(n.ref);
	putName(record, "dat", dats.dats()[n.ref.dat].name);
	putName(record, "game", e.game);
	putName(record, "rom", e.rom);
	record["status"] = statusName(e.status);
	record["renamed"] = n.renamed;
}

// The first entry matched in keys of the record's own, any others in
// "also", in the DATs' order; "dat" null where none was.
void putNamed(Json &record, const Verdict &v, const Style &style)
{
	if (v.named == nullptr || v.named->empty()) {
		record["dat"] = nullptr;
		return;
	}
	putEntry(record, *style.dats, v.named->front());
	if (v.named->size() > 1) {
		Json also = Json::array();
		for (std::size_t i = 1; i < v.named->size(); ++i) {
			Json one;
			putEntry(one, *style.dats, (*v.named)[i]);
			also.push_back(std::move(one));
		}
		record["also"] = std::move(also);
	}
}

bool went(const Verdict &v)
{
	return v.placed != nullptr && v.placed->result == Placement::Result::Placed;
}

const char *word(Outcome outcome)
{
	return outcome == Outcome::Gbdk ? "GBDK" : "ASM";
}

// romtell's own line: the name right-aligned in 40 columns.
std::string line(const Verdict &v, const Style &style)
{
	const std::string name = shown(display(v.path, v.member), style.terminal);
	std::string text(name.size() < 40 ? 40 - name.size() : 0, ' ');
	text += name;
	text += " -- ";
	text += word(v.outcome);
	if (naming(v, style)) {
		text += named(v, style);
	}
	if (went(v)) {
		text += v.placed->already ? style.words->already : style.words->arrow;
		text += shown(v.placed->destination, style.terminal);
	}
	return text + '\n';
}

// Where the image is now: in a dry run, still where it was.
std::string path(const Verdict &v, const Style &style)
{
	std::string name = shown(went(v) && style.words->applied ? v.placed->destination
								 : display(v.path, v.member),
				 style.terminal);
	return name + (style.nul ? '\0' : '\n');
}

std::string json(const Verdict &v, const Style &style)
{
	Json record;
	putName(record, "path", v.path);
	if (v.member != nullptr) {
		putName(record, "member", *v.member);
	}
	record["verdict"] = word(v.outcome);
	putSums(record, v.sums);
	if (naming(v, style)) {
		putNamed(record, v, style);
	}
	if (went(v)) {
		putName(record, style.words->wentKey, v.placed->destination);
		if (v.placed->already) {
			record[style.words->alreadyKey] = "already";
		}
	} else if (v.placed != nullptr) {
		putName(record, style.words->stayKey, v.placed->reason);
	}
	return jsonLine(record, style.terminal);
}

// "1 folder", "2 archives".
std::string some(std::uint64_t n, const char *one, const char *many)
{
	return std::to_string(n) + " " + (n == 1 ? one : many);
}

} // namespace

const Words &words(Sort sort, bool dryRun)
{
	static const Words moved = {" -> ",
				    "moved_to",
				    "left",
				    "not moved: ",
				    ": left where it is",
				    "moved",
				    " left",
				    true,
				    " -> already in place at ",
				    "placed",
				    " already in place",
				    "removed",
				    nullptr,
				    "emptied, but not removed: "};
	static const Words copied = {" -> ",
				     "copied_to",
				     "left",
				     "not copied: ",
				     ": left where it is",
				     "copied",
				     " left",
				     true,
				     " -> already in place at ",
				     "placed",
				     " already in place",
				     "removed",
				     nullptr,
				     "emptied, but not removed: "};
	static const Words wouldMove = {" -> would move to ",
					"would_move_to",
					"would_stay",
					"would not move: ",
					": would be left where it is",
					"to move",
					" to leave",
					false,
					" -> would be already in place at ",
					"would_be",
					" already in place",
					"to remove",
					"would be removed, emptied by the move",
					"emptied, but not removed: "};
	static const Words wouldCopy = {" -> would copy to ",
					"would_copy_to",
					"would_stay",
					"would not copy: ",
					": would be left where it is",
					"to copy",
					" to leave",
					false,
					" -> would be already in place at ",
					"would_be",
					" already in place",
					"to remove",
					"would be removed, emptied by the move",
					"emptied, but not removed: "};
	if (sort == Sort::Move) {
		return dryRun ? wouldMove : moved;
	}
	return dryRun ? wouldCopy : copied;
}

std::string verdict(const Verdict &v, const Style &style)
{
	switch (style.form) {
	case Form::Lines:
		return line(v, style);
	case Form::Paths:
		return path(v, style);
	case Form::Json:
		return json(v, style);
	}
	return "";
}

std::string missing(const DatRef &ref, const Style &style)
{
	const DatEntry &e = style.dats->entry(ref);
	if (style.form != Form::Json) {
		return "missing: " + shown(e.game, style.terminal) + " -- " +
		       shown(e.rom, style.terminal) + "\n";
	}
	Json record;
	record["missing"] = true;
	putName(record, "dat", style.dats->dats()[ref.dat].name);
	putName(record, "game", e.game);
	putName(record, "rom", e.rom);
	record["status"] = statusName(e.status);
	record["size"] = e.size;
	if (e.hasCrc32) {
		std::array<char, 9> crc{};
		std::snprintf(crc.data(), crc.size(), "%08" PRIx32, e.crc32);
		record["crc32"] = crc.data();
	}
	if (!e.sha1.empty()) {
		record["sha1"] = e.sha1;
	}
	return jsonLine(record, style.terminal);
}

std::string failure(const std::string &path, const std::string *member, const std::string &reason,
		    bool terminal)
{
	Json record;
	putName(record, "path", path);
	if (member != nullptr) {
		putName(record, "member", *member);
	}
	record["error"] = reason;
	return jsonLine(record, terminal);
}

std::string warning(const std::string &path, const Member &member, bool terminal)
{
	Json record;
	putName(record, "path", path);
	putName(record, "member", member.name);
	record["warning"] = member.warning;
	return jsonLine(record, terminal);
}

std::string note(const std::string &name, const std::string &text, bool terminal)
{
	return "romtell-scan: " + shown(name, terminal) + ": " + shown(text, terminal) + "\n";
}

// All in images: those judged, those that failed, and, when sorting, those
// that went and those that stayed; archives and folders that could not be
// read, and libarchive's warnings, are counted apart.
std::string summary(const Tally &tally, const Words *sorting)
{
	std::string text = std::to_string(tally.gbdk + tally.asms + tally.failed) +
			   " images: " + std::to_string(tally.gbdk) + " GBDK, " +
			   std::to_string(tally.asms) + " ASM, " + std::to_string(tally.failed) +
			   " failed";
	if (sorting != nullptr) {
		text += "; " + std::to_string(tally.placed) + " " + sorting->done;
		if (tally.placedInArchives > 0) {
			text += " (" + std::to_string(tally.placedInArchives) + " in " +
				some(tally.placedInArchives, "archive", "archives") + " " +
				sorting->done + " whole)";
		}
		if (tally.already > 0) {
			text += ", " + std::to_string(tally.already) + sorting->inPlace;
		}
		text += ", " + std::to_string(tally.left) + sorting->left;
		if (tally.foldersRemoved > 0) {
			text += "; " + some(tally.foldersRemoved, "folder", "folders") + " " +
				sorting->removed;
		}
	}
	if (tally.archivesFailed + tally.foldersFailed > 0) {
		text += "; ";
		if (tally.archivesFailed > 0) {
			text += some(tally.archivesFailed, "archive", "archives");
		}
		if (tally.archivesFailed > 0 && tally.foldersFailed > 0) {
			text += " and ";
		}
		if (tally.foldersFailed > 0) {
			text += some(tally.foldersFailed, "folder", "folders");
		}
		text += " could not be read";
	}
	// Images judged all the same, but the run's status is 1 for them.
	if (tally.warned > 0) {
		text += "; " + some(tally.warned, "warning", "warnings");
	}
	// With --dat: each DAT's games, its name escaped whatever the stream,
	// since the summary is for a person to read.
	for (const DatTally &d : tally.dats) {
		text += "; " + shown(d.name, true) + ": " + std::to_string(d.found) + " of " +
			some(d.games, "game", "games") + " found (" + std::to_string(d.gbdk) +
			" GBDK, " + std::to_string(d.asms) + " ASM), " +
			std::to_string(d.games - d.found) + " missing";
	}
	if (!tally.dats.empty()) {
		text += "; " + some(tally.unnamed, "image", "images") + " in no DAT";
	}
	return text;
}

// A control character in a name (an archive's member may carry any) is
// written as an escape, so that it cannot move the cursor or change the
// terminal.
std::string shown(const std::string &name, bool terminal)
{
	if (!terminal) {
		return name;
	}
	std::string out;
	out.reserve(name.size());
	for (std::size_t i = 0; i < name.size(); ++i) {
		const auto c = static_cast<unsigned char>(name[i]);
		const bool c1 = c1At(name, i);
		if (c >= 0x20 && c != 0x7F && !c1) {
			out += name[i];
			continue;
		}
		std::array<char, 9> escape{};
		if (c1) {
			std::snprintf(escape.data(), escape.size(), "\\xC2\\x%02X",
				      static_cast<unsigned char>(name[++i]));
		} else {
			std::snprintf(escape.data(), escape.size(), "\\x%02X", c);
		}
		out += escape.data();
	}
	return out;
}

std::string base64(const std::string &bytes)
{
	static const std::string digits =
		"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
	std::string out;
	out.reserve((bytes.size() + 2) / 3 * 4);
	// Three bytes make four digits of six bits; what is missing at the end
	// is padded with '='.
	for (std::size_t i = 0; i < bytes.size(); i += 3) {
		const std::size_t left = bytes.size() - i;
		std::uint32_t n = std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16U;
		if (left > 1) {
			n |= std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8U;
		}
		if (left > 2) {
			n |= std::uint32_t{static_cast<unsigned char>(bytes[i + 2])};
		}
		out += digits[n >> 18U & 63U];
		out += digits[n >> 12U & 63U];
		out += left > 1 ? digits[n >> 6U & 63U] : '=';
		out += left > 2 ? digits[n & 63U] : '=';
	}
	return out;
}

std::string display(const std::string &path, const std::string *member)
{
	return member == nullptr ? path : path + '/' + *member;
}

} // namespace scan::format
