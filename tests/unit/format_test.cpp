// How the records read: each form, the words of a dry run, names escaped
// for a terminal and left as they are for a pipe, and the summary.
#include "scan/dat.h"
#include "scan/format.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <string>

namespace {

using scan::Form;
using scan::Outcome;
using scan::Placement;
using scan::Sort;
namespace format = scan::format;

// Pins the exact bytes that the format functions return for verdicts, failures, warnings, notes,
// missing DAT entries and the closing summary. Small builders turn a few arguments into a Style, a
// Placement or a Tally; tables of labelled cases pair such inputs with expected text, and the
// parameterised tests put the rest of the record around it and compare whole strings. Verdict and
// Style keep pointers to the placement, member name, sums, names and DAT index, so each test holds
// those as locals that outlive the call. Since whole strings are compared, a change of key order,
// spacing or line ending fails here too.
format::Style style(Form form, bool terminal, Sort sort = Sort::Move, bool dryRun = false,
		    bool nul = false)
{
	format::Style s;
	s.form = form;
	s.nul = nul;
	s.terminal = terminal;
	// The Style keeps only a pointer to what words() returns by reference, so it relies on that
	// object outliving this call.
	s.words = &format::words(sort, dryRun);
	return s;
}

// The reason matters for an image that was left or failed; a placed one leaves it empty. The
// already flag keeps its default, so a test that needs it sets it on the result.
Placement placement(Placement::Result result, const std::string &destination,
		    const std::string &reason = "")
{
	Placement p;
	p.result = result;
	p.destination = destination;
	p.reason = reason;
	return p;
}

// Right-aligns a name in 40 bytes: "roms/a.gb" has 9, so 31 spaces go before it. The size is
// tested before subtracting because it is unsigned; for a 45-byte name 40 - 45 would wrap to a
// huge count. Callers pass the name already escaped, so the escapes count towards the width.
std::string pad(const std::string &name)
{
	return std::string(name.size() < 40 ? 40 - name.size() : 0, ' ') + name;
}

// ---- Names for a terminal, in every form -------------------------------------

struct EscapeCase {
	// Becomes the last part of the test's name, so within a table it must be unique and hold only
	// letters, digits and underscores, as GoogleTest requires.
	const char *label;
	std::string name;
	std::string shown;  // on a terminal, in a line and on standard error
	std::string json;   // the JSON string's bytes on a terminal
	// Empty marks a name that is valid UTF-8, for which no base64 key may appear.
	std::string base64; // where the name is not UTF-8
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it the
// struct would be dumped as raw bytes; the label is readable and holds no control characters.
void PrintTo(const EscapeCase &c, std::ostream *os)
{
	*os << c.label;
}

class Escaped : public testing::TestWithParam<EscapeCase> {};

TEST_P(Escaped, OnATerminal)
{
	const EscapeCase &c = GetParam();
	// The name is put into the destination as well, so escaping is checked on both sides of the
	// arrow.
	const std::string dest = "out/GBDK/" + c.name;
	const Placement went = placement(Placement::Result::Placed, dest);
	// The fields are the path, the member (null for a plain file), the outcome, the sums, the
	// placement and, in later tests, the names from the DATs.
	const format::Verdict v{c.name, nullptr, Outcome::Gbdk, nullptr, &went};
	EXPECT_EQ(format::verdict(v, style(Form::Lines, true)),
		  pad(c.shown) + " -- GBDK -> out/GBDK/" + c.shown + "\n");
	EXPECT_EQ(format::verdict(v, style(Form::Paths, true)), "out/GBDK/" + c.shown + "\n");
	// Ending records with NUL does not switch escaping off on a terminal. The terminator is added
	// as a char, because appending the literal "\0" would add nothing to a std::string.
	EXPECT_EQ(format::verdict(v, style(Form::Paths, true, Sort::Move, false, true)),
		  "out/GBDK/" + c.shown + '\0');
	// The reason text is escaped along with the name, since a message may quote the name it is
	// about.
	EXPECT_EQ(format::note(c.name, "why " + c.name, true),
		  "romtell-scan: " + c.shown + ": why " + c.shown + "\n");
	// The base64 key comes straight after the key it belongs to, and only for a name that is not
	// UTF-8; otherwise this part is empty and the record closes up.
	const std::string b64 = c.base64.empty() ? "" : R"(,"path_base64":")" + c.base64 + "\"";
	const format::Verdict plain{c.name, nullptr, Outcome::Asm, nullptr, nullptr};
	EXPECT_EQ(format::verdict(plain, style(Form::Json, true)),
		  R"({"path":")" + c.json + "\"" + b64 + R"(,"verdict":"ASM"})" + "\n");
	// A failure has the same path keys as a verdict, with an error in place of the verdict.
	EXPECT_EQ(format::failure(c.name, nullptr, "gone", true),
		  R"({"path":")" + c.json + "\"" + b64 + R"(,"error":"gone"})" + "\n");
}

// Into a pipe or a file the bytes go as they are; JSON gives them back.
TEST_P(Escaped, ElsewhereAsTheyAre)
{
	const EscapeCase &c = GetParam();
	const Placement went = placement(Placement::Result::Placed, c.name);
	// With a member set, the path names the archive, and the line and path forms join the two with
	// a slash.
	const format::Verdict v{"roms/" + c.name, &c.name, Outcome::Gbdk, nullptr, &went};
	EXPECT_EQ(format::verdict(v, style(Form::Lines, false)),
		  pad("roms/" + c.name + "/" + c.name) + " -- GBDK -> " + c.name + "\n");
	EXPECT_EQ(format::verdict(v, style(Form::Paths, false)), c.name + "\n");
	// A dry run has moved nothing, so the path form gives the source, archive and member, and not
	// the destination.
	EXPECT_EQ(format::verdict(v, style(Form::Paths, false, Sort::Copy, true, true)),
		  "roms/" + c.name + "/" + c.name + '\0');
	EXPECT_EQ(format::note(c.name, c.name, false),
		  "romtell-scan: " + c.name + ": " + c.name + "\n");
	// JSON may be escaped differently for a terminal, but parsing must give the same name back
	// either way, so both settings are read with a real parser and not compared as text.
	for (const bool terminal : {false, true}) {
		const auto record =
			nlohmann::json::parse(format::verdict(v, style(Form::Json, terminal)));
		if (c.base64.empty()) {
			EXPECT_EQ(record.at("member").get<std::string>(), c.name);
			EXPECT_EQ(record.at("moved_to").get<std::string>(), c.name);
			EXPECT_FALSE(record.contains("member_base64"));
		} else {
			// U+FFFD has replaced the bad bytes in the plain keys, so only the base64 keys can
			// give the name back. The member and the destination are the bare name and share its
			// digits; the path has "roms/" in front, so its digits would differ and it is not
			// compared.
			EXPECT_EQ(record.at("member_base64").get<std::string>(), c.base64);
			EXPECT_EQ(record.at("moved_to_base64").get<std::string>(), c.base64);
		}
	}
}

INSTANTIATE_TEST_SUITE_P(
	Table, Escaped,
	testing::Values(EscapeCase{"Plain", "a b.gb", "a b.gb", "a b.gb", ""},
			EscapeCase{"Escape", "red\x1b[31m.gb", "red\\x1B[31m.gb",
				   "red\\u001b[31m.gb", ""},
			EscapeCase{"Newline", "new\nline", "new\\x0Aline", "new\\nline", ""},
			EscapeCase{"FirstAndLastC0", std::string("\x01x\x1f", 3), "\\x01x\\x1F",
				   "\\u0001x\\u001f", ""},
			EscapeCase{"Del", "del\x7f", "del\\x7F", "del\\u007f", ""},
			EscapeCase{"FirstC1", "c1\xc2\x80", "c1\\xC2\\x80", "c1\\u0080", ""},
			EscapeCase{"Csi", "csi\xc2\x9b", "csi\\xC2\\x9B", "csi\\u009b", ""},
			// Printable beyond ASCII, and C2 that starts no C1 control.
			EscapeCase{"Utf8", "\xc3\xa9t\xc3\xa9\xc2\xa0", "\xc3\xa9t\xc3\xa9\xc2\xa0",
				   "\xc3\xa9t\xc3\xa9\xc2\xa0", ""},
			// Not UTF-8: shown as its bytes, which move no cursor, and in JSON
			// as U+FFFD with the exact bytes beside.
			EscapeCase{"NotUtf8", "bad\xff\xfe", "bad\xff\xfe",
				   "bad\xef\xbf\xbd\xef\xbf\xbd", "YmFk//4="},
			EscapeCase{"CutShort", "cut\xc2", "cut\xc2", "cut\xef\xbf\xbd", "Y3V0wg=="},
			EscapeCase{"NotUtf8AndControl", "\xff\x1b", "\xff\\x1B",
				   "\xef\xbf\xbd\\u001b", "/xs="}),
	[](const testing::TestParamInfo<EscapeCase> &p) { return std::string(p.param.label); });

// ---- What sorting did, or would do ------------------------------------------

struct WordsCase {
	const char *label;
	Sort sort;
	bool dryRun;
	Form form;
	Placement::Result result;
	// The whole record, with its line ending.
	std::string out;
	// The destination held the image already.
	bool already = false;
};

void PrintTo(const WordsCase &c, std::ostream *os)
{
	*os << c.label;
}

class Said : public testing::TestWithParam<WordsCase> {};

TEST_P(Said, InEachForm)
{
	const WordsCase &c = GetParam();
	// The destination is filled in for images that stayed, too, so the cases show that the result
	// decides what is said, and not whether a destination is present.
	Placement p =
		placement(c.result, "out/GBDK/a.gb",
			  c.result == Placement::Result::Placed ? "" : "out/GBDK/a.gb is taken");
	p.already = c.already;
	const format::Verdict v{"roms/a.gb", nullptr, Outcome::Gbdk, nullptr, &p};
	EXPECT_EQ(format::verdict(v, style(c.form, false, c.sort, c.dryRun)), c.out);
}

// How the line-form cases begin: 31 spaces, the 9-byte path and the verdict. An image that stayed
// gets nothing more on its line; its reason appears in the JSON form.
const std::string Plain = pad("roms/a.gb") + " -- GBDK";
constexpr auto Placed = Placement::Result::Placed;
constexpr auto Left = Placement::Result::Left;
constexpr auto Failed = Placement::Result::Failed;

// The sort and the dry run choose the JSON key: moved_to or copied_to when done, would_move_to or
// would_copy_to in a dry run. An image that stayed has its reason under "left", or under
// "would_stay" in a dry run, where Left and Failed read alike. For one already in place the
// destination key remains and a further key is added after it, so a reader of the destination key
// needs no special case.
INSTANTIATE_TEST_SUITE_P(
	Table, Said,
	testing::Values(
		WordsCase{"Moved", Sort::Move, false, Form::Lines, Placed,
			  Plain + " -> out/GBDK/a.gb\n"},
		WordsCase{"Copied", Sort::Copy, false, Form::Lines, Placed,
			  Plain + " -> out/GBDK/a.gb\n"},
		WordsCase{"WouldMove", Sort::Move, true, Form::Lines, Placed,
			  Plain + " -> would move to out/GBDK/a.gb\n"},
		WordsCase{"WouldCopy", Sort::Copy, true, Form::Lines, Placed,
			  Plain + " -> would copy to out/GBDK/a.gb\n"},
		WordsCase{"LeftLine", Sort::Move, false, Form::Lines, Left, Plain + "\n"},
		WordsCase{"FailedLine", Sort::Copy, true, Form::Lines, Failed, Plain + "\n"},
		// Where the image is now: in a dry run, still where it was.
		WordsCase{"MovedPath", Sort::Move, false, Form::Paths, Placed, "out/GBDK/a.gb\n"},
		WordsCase{"WouldMovePath", Sort::Move, true, Form::Paths, Placed, "roms/a.gb\n"},
		WordsCase{"LeftPath", Sort::Copy, false, Form::Paths, Left, "roms/a.gb\n"},
		WordsCase{"MovedJson", Sort::Move, false, Form::Json, Placed,
			  R"({"path":"roms/a.gb","verdict":"GBDK","moved_to":"out/GBDK/a.gb"})"
			  "\n"},
		WordsCase{"CopiedJson", Sort::Copy, false, Form::Json, Placed,
			  R"({"path":"roms/a.gb","verdict":"GBDK","copied_to":"out/GBDK/a.gb"})"
			  "\n"},
		WordsCase{"WouldMoveJson", Sort::Move, true, Form::Json, Placed,
			  R"({"path":"roms/a.gb","verdict":"GBDK","would_move_to":"out/GBDK/a.gb"})"
			  "\n"},
		WordsCase{"WouldCopyJson", Sort::Copy, true, Form::Json, Placed,
			  R"({"path":"roms/a.gb","verdict":"GBDK","would_copy_to":"out/GBDK/a.gb"})"
			  "\n"},
		WordsCase{"LeftJson", Sort::Move, false, Form::Json, Left,
			  R"({"path":"roms/a.gb","verdict":"GBDK","left":"out/GBDK/a.gb is taken"})"
			  "\n"},
		WordsCase{
			"FailedWouldStayJson", Sort::Copy, true, Form::Json, Failed,
			R"({"path":"roms/a.gb","verdict":"GBDK","would_stay":"out/GBDK/a.gb is taken"})"
			"\n"},
		WordsCase{
			"WouldStayJson", Sort::Move, true, Form::Json, Left,
			R"({"path":"roms/a.gb","verdict":"GBDK","would_stay":"out/GBDK/a.gb is taken"})"
			"\n"},
		// Already in place: said apart from what went, the new name kept.
		WordsCase{"AlreadyLine", Sort::Copy, false, Form::Lines, Placed,
			  Plain + " -> already in place at out/GBDK/a.gb\n", true},
		WordsCase{"WouldBeAlreadyLine", Sort::Move, true, Form::Lines, Placed,
			  Plain + " -> would be already in place at out/GBDK/a.gb\n", true},
		WordsCase{"AlreadyPath", Sort::Move, false, Form::Paths, Placed, "out/GBDK/a.gb\n",
			  true},
		WordsCase{"AlreadyJson", Sort::Copy, false, Form::Json, Placed,
			  R"({"path":"roms/a.gb","verdict":"GBDK","copied_to":"out/GBDK/a.gb",)"
			  R"("placed":"already"})"
			  "\n",
			  true},
		WordsCase{"WouldBeAlreadyJson", Sort::Move, true, Form::Json, Placed,
			  R"({"path":"roms/a.gb","verdict":"GBDK","would_move_to":"out/GBDK/a.gb",)"
			  R"("would_be":"already"})"
			  "\n",
			  true}),
	[](const testing::TestParamInfo<WordsCase> &p) { return std::string(p.param.label); });

// Standard error's words for an image that stayed, and an archive.
TEST(Words, OnStandardError)
{
	struct Row {
		Sort sort;
		bool dryRun;
		const char *notDone;
		const char *stays;
	};
	// Both sorts, each real and dry. The words for staying depend on the dry run alone; those for
	// what was not done depend on the sort as well.
	for (const Row &r :
	     {Row{Sort::Move, false, "not moved: ", ": left where it is"},
	      Row{Sort::Copy, false, "not copied: ", ": left where it is"},
	      Row{Sort::Move, true, "would not move: ", ": would be left where it is"},
	      Row{Sort::Copy, true, "would not copy: ", ": would be left where it is"}}) {
		const format::Words &w = format::words(r.sort, r.dryRun);
		// EXPECT_STREQ compares the characters; EXPECT_EQ on C strings would compare the pointers.
		EXPECT_STREQ(w.notDone, r.notDone);
		EXPECT_STREQ(w.stays, r.stays);
	}
}

// ---- Records in full -------------------------------------------------------------

// The keys in their order, a member's and its sums under --verify.
TEST(Json, KeysInOrder)
{
	scan::Sums sums;
	sums.known = true;
	sums.size = 32768;
	// Small on purpose of the check: the value needs only four hex digits, and the record must
	// still give eight, in lower case, as 0000abcd.
	sums.crc32 = 0x0000abcd;
	sums.sha1 = std::string(40, 'f');
	const std::string member = "d/x.gb";
	const Placement p = placement(Placement::Result::Placed, "out/GBDK/set.zip");
	// The sums stand between the verdict and the placement, with the size as a number and the
	// hashes as strings. The destination is the archive's, not the member's, since an archive is
	// placed whole.
	EXPECT_EQ(format::verdict({"roms/set.zip", &member, Outcome::Gbdk, &sums, &p},
				  style(Form::Json, false)),
		  R"({"path":"roms/set.zip","member":"d/x.gb","verdict":"GBDK","size":32768,)"
		  R"("crc32":"0000abcd","sha1":")" +
			  std::string(40, 'f') + R"(","moved_to":"out/GBDK/set.zip"})" + "\n");
	// Sums are passed but not marked as known, so the record must leave the keys out and not print
	// a size of zero or an empty hash.
	scan::Sums unknown;
	EXPECT_EQ(format::verdict({"roms/a.gb", nullptr, Outcome::Asm, &unknown, nullptr},
				  style(Form::Json, false)),
		  R"({"path":"roms/a.gb","verdict":"ASM"})"
		  "\n");
	EXPECT_EQ(format::failure("roms/enc.zip", &member, "encrypted", false),
		  R"({"path":"roms/enc.zip","member":"d/x.gb","error":"encrypted"})"
		  "\n");
	scan::Member warned;
	// The hex escape ends at the dot. Were the next character a hex digit, it would be read as
	// part of the escape.
	warned.name = "\xff.gb";
	warned.warning = "truncated";
	// Raw literals do not process \x escapes, so the bytes of U+FFFD sit in an ordinary literal
	// between two raw ones, and the compiler joins them.
	EXPECT_EQ(format::warning("roms/w.zip", warned, false),
		  R"({"path":"roms/w.zip","member":")"
		  "\xef\xbf\xbd"
		  R"(.gb","member_base64":"/y5nYg==","warning":"truncated"})"
		  "\n");
}

TEST(Lines, NameRightAlignedIn40Columns)
{
	const std::string longName(45, 'n');
	// The spaces are typed out here, which checks the width without relying on pad().
	EXPECT_EQ(format::verdict({"roms/a.gb", nullptr, Outcome::Gbdk, nullptr, nullptr},
				  style(Form::Lines, false)),
		  "                               roms/a.gb -- GBDK\n");
	// At 45 bytes the name is wider than the column: it is printed whole with no padding, never
	// cut.
	EXPECT_EQ(format::verdict({longName, nullptr, Outcome::Asm, nullptr, nullptr},
				  style(Form::Lines, false)),
		  longName + " -- ASM\n");
}

// RFC 4648's vectors, padded.
TEST(Base64, Rfc4648)
{
	// Lengths from 0 to 6 cover each remainder by three, and so each amount of padding. For "f",
	// 0x66 is 01100110: the first six bits, 011001, are 25, a Z; the last two with four zero bits,
	// 100000, are 32, a g; two = signs fill the group.
	const std::pair<const char *, const char *> vectors[] = {{"", ""},
								 {"f", "Zg=="},
								 {"fo", "Zm8="},
								 {"foo", "Zm9v"},
								 {"foob", "Zm9vYg=="},
								 {"fooba", "Zm9vYmE="},
								 {"foobar", "Zm9vYmFy"}};
	for (const auto &[bytes, digits] : vectors) {
		EXPECT_EQ(format::base64(bytes), digits) << bytes;
	}
	// The length is given because the leading NUL would otherwise end the string at once. The bits
	// 000000 001111 111111 111110 are 0, 15, 63 and 62, so the result also covers the digits / and
	// +.
	EXPECT_EQ(format::base64(std::string("\0\xff\xfe", 3)), "AP/+");
}

// ---- Named by DATs ------------------------------------------------------------------

// Two DATs: a good entry, a bad dump of a name outside ASCII, one whose
// game's name holds an escape and whose ROM's is not UTF-8; then the
// second DAT's entry for the first's ROM.
scan::DatIndex namingDats()
{
	// Tests refer to these entries by DAT and position: {0, 0} is good, {0, 1} bad, {0, 2} odd,
	// and {1, 0} the good entry again in the second DAT. Changing the order changes what the
	// tables below select. The good entry sets no status and relies on the default reading as
	// "good".
	scan::DatEntry good;
	good.game = "Hello (World)";
	good.rom = "Hello (World).gb";
	good.size = 32768;
	good.hasCrc32 = true;
	good.crc32 = 0x0000abcd;
	good.sha1 = std::string(40, 'a');
	scan::DatEntry bad = good;
	bad.game = "ポケモン (Japan)";
	bad.rom = "ポケモン (Japan).gb";
	bad.status = scan::RomStatus::BadDump;
	scan::DatEntry odd = good;
	odd.game = "red\x1b[31m";
	odd.rom = "bad\xff.gb";
	// The value copied from the good entry stays in crc32; only this flag says that the DAT gives
	// none, and the record must go by the flag.
	odd.hasCrc32 = false;
	odd.status = scan::RomStatus::NoDump;
	scan::Dat first;
	first.name = "Nintendo - Game Boy";
	first.entries = {good, bad, odd};
	scan::Dat second;
	second.name = "Homebrew";
	second.entries = {good};
	return scan::DatIndex({first, second});
}

struct NamedCase {
	const char *label;
	Outcome outcome;
	// Each element is {{DAT, entry}, renamed}, with both indexes counted from 0 in namingDats().
	// An empty list with known sums means that no DAT has the image.
	std::vector<scan::Named> named;
	bool terminal;
	// Starts with the spaces that fill the verdict's column: two after GBDK, three after ASM, so
	// the names line up.
	std::string line; // after the verdict
	std::string json; // after the sums
};

void PrintTo(const NamedCase &c, std::ostream *os)
{
	*os << c.label;
}

class NamedRecord : public testing::TestWithParam<NamedCase> {};

// A fragment without braces or outer commas; the test adds those around it.
const std::string SumsJson =
	R"("size":32768,"crc32":"0000abcd","sha1":")" + std::string(40, 'a') + "\"";

// The DATs' part comes after the verdict, padded to GBDK's width, and
// before where sorting put the image; JSON's after the sums. --paths and
// -0 are the name alone, as without DATs.
TEST_P(NamedRecord, InEachForm)
{
	const NamedCase &c = GetParam();
	const scan::DatIndex dats = namingDats();
	scan::Sums sums;
	sums.known = true;
	sums.size = 32768;
	sums.crc32 = 0x0000abcd;
	sums.sha1 = std::string(40, 'a');
	const Placement went = placement(Placement::Result::Placed, "out/x.gb");
	// The names are only indexes, so the Style must also carry the DAT index they point into; that
	// is set on each Style below, since style() does not take it.
	const format::Verdict v{"roms/x.gb", nullptr, c.outcome, &sums, &went, &c.named};
	format::Style lines = style(Form::Lines, c.terminal);
	lines.dats = &dats;
	const std::string word = c.outcome == Outcome::Gbdk ? "GBDK" : "ASM";
	EXPECT_EQ(format::verdict(v, lines),
		  pad("roms/x.gb") + " -- " + word + c.line + " -> out/x.gb\n");
	format::Style json = style(Form::Json, c.terminal);
	json.dats = &dats;
	EXPECT_EQ(format::verdict(v, json), R"({"path":"roms/x.gb","verdict":")" + word + "\"," +
						    SumsJson + "," + c.json +
						    R"(,"moved_to":"out/x.gb"})" + "\n");
	// The DATs and names are set here as well, so this shows that the path form ignores them with
	// either terminator.
	for (const bool nul : {false, true}) {
		format::Style paths = style(Form::Paths, c.terminal, Sort::Move, false, nul);
		paths.dats = &dats;
		EXPECT_EQ(format::verdict(v, paths), std::string("out/x.gb") + (nul ? '\0' : '\n'));
	}
}

INSTANTIATE_TEST_SUITE_P(
	Table, NamedRecord,
	testing::Values(
		NamedCase{
			"AsNamed",
			Outcome::Gbdk,
			{{{0, 0}, false}},
			false,
			"  [Hello (World)]",
			R"j("dat":"Nintendo - Game Boy","game":"Hello (World)","rom":"Hello (World).gb","status":"good","renamed":false)j"},
		NamedCase{
			"AsmAligned",
			Outcome::Asm,
			{{{0, 0}, false}},
			false,
			"   [Hello (World)]",
			R"j("dat":"Nintendo - Game Boy","game":"Hello (World)","rom":"Hello (World).gb","status":"good","renamed":false)j"},
		NamedCase{
			"RenamedBadDump",
			Outcome::Asm,
			{{{0, 1}, true}},
			false,
			"   [ポケモン (Japan)] (baddump) renamed: ポケモン (Japan).gb",
			R"j("dat":"Nintendo - Game Boy","game":"ポケモン (Japan)","rom":"ポケモン (Japan).gb","status":"baddump","renamed":true)j"},
		// Every entry on the line; the first in keys of its own, the
		// others in "also".
		NamedCase{
			"InTwoDats",
			Outcome::Gbdk,
			{{{0, 0}, true}, {{1, 0}, false}},
			false,
			"  [Hello (World)] renamed: Hello (World).gb  [Hello (World)]",
			R"j("dat":"Nintendo - Game Boy","game":"Hello (World)","rom":"Hello (World).gb","status":"good","renamed":true,)j"
			R"j("also":[{"dat":"Homebrew","game":"Hello (World)","rom":"Hello (World).gb","status":"good","renamed":false}])j"},
		NamedCase{"InNoDat", Outcome::Asm, {}, false, "   not in any DAT", R"("dat":null)"},
		// The DAT's names are as hostile as any file's.
		NamedCase{"EscapedOnATerminal",
			  Outcome::Gbdk,
			  {{{0, 2}, true}},
			  true,
			  "  [red\\x1B[31m] (nodump) renamed: bad\xff.gb",
			  R"("dat":"Nintendo - Game Boy","game":"red\u001b[31m","rom":"bad)"
			  "\xef\xbf\xbd"
			  R"(.gb","rom_base64":"YmFk/y5nYg==","status":"nodump","renamed":true)"},
		NamedCase{"AsTheyAreElsewhere",
			  Outcome::Gbdk,
			  {{{0, 2}, false}},
			  false,
			  "  [red\x1b[31m] (nodump)",
			  R"("dat":"Nintendo - Game Boy","game":"red\u001b[31m","rom":"bad)"
			  "\xef\xbf\xbd"
			  R"(.gb","rom_base64":"YmFk/y5nYg==","status":"nodump","renamed":false)"}),
	[](const testing::TestParamInfo<NamedCase> &p) { return std::string(p.param.label); });

// Without DATs, or where the sums are not known (a FIFO's), nothing is
// said of them.
TEST(NamedRecord, NothingWithoutSums)
{
	const scan::DatIndex dats = namingDats();
	scan::Sums unknown;
	const std::vector<scan::Named> none;
	// The sums are unknown in both rounds. When the DATs are given, the empty list must not read
	// as "not in any DAT", which holds only for an image whose sums could be looked up.
	for (const bool given : {false, true}) {
		format::Style lines = style(Form::Lines, false);
		format::Style json = style(Form::Json, false);
		lines.dats = json.dats = given ? &dats : nullptr;
		const format::Verdict v{"roms/x.gb", nullptr, Outcome::Gbdk,
					&unknown,    nullptr, &none};
		EXPECT_EQ(format::verdict(v, lines), pad("roms/x.gb") + " -- GBDK\n");
		EXPECT_EQ(format::verdict(v, json), R"({"path":"roms/x.gb","verdict":"GBDK"})"
						    "\n");
	}
}

// --missing's records: the game and ROM, and in JSON the sums the DAT
// gives, none it does not.
TEST(Missing, LinesAndJson)
{
	const scan::DatIndex dats = namingDats();
	format::Style lines = style(Form::Lines, false);
	lines.dats = &dats;
	format::Style json = style(Form::Json, false);
	json.dats = &dats;
	// The line gives the game and the ROM but not the status, although this entry is a bad dump;
	// the status is a key in the JSON form.
	EXPECT_EQ(format::missing({0, 1}, lines),
		  "missing: ポケモン (Japan) -- ポケモン (Japan).gb\n");
	EXPECT_EQ(
		format::missing({1, 0}, json),
		R"j({"missing":true,"dat":"Homebrew","game":"Hello (World)","rom":"Hello (World).gb",)j"
		R"("status":"good","size":32768,"crc32":"0000abcd","sha1":")" +
			std::string(40, 'a') + "\"}\n");
	lines.terminal = true;
	EXPECT_EQ(format::missing({0, 2}, lines), "missing: red\\x1B[31m -- bad\xff.gb\n");
	// No crc32 key here, as the entry's flag is off, while the size and the SHA-1 it took from the
	// good entry are given.
	EXPECT_EQ(format::missing({0, 2}, json),
		  R"({"missing":true,"dat":"Nintendo - Game Boy","game":"red\u001b[31m","rom":"bad)"
		  "\xef\xbf\xbd"
		  R"(.gb","rom_base64":"YmFk/y5nYg==","status":"nodump","size":32768,"sha1":")" +
			  std::string(40, 'a') + "\"}\n");
}

// ---- The summary
// ------------------------------------------------------------------

struct SummaryCase {
	const char *label;
	scan::Tally tally;
	// None stands for a run that only judges; the test then passes no words at all.
	Sort sort;
	bool dryRun;
	// Without a line ending: the summary text does not end in a newline.
	std::string text;
};

void PrintTo(const SummaryCase &c, std::ostream *os)
{
	*os << c.label;
}

class Summary : public testing::TestWithParam<SummaryCase> {};

TEST_P(Summary, Counted)
{
	const SummaryCase &c = GetParam();
	// Null words leave the sorting part out. It is the words and not the counts that bring it in:
	// with Copy and nothing placed, the text still says "0 copied, 0 left".
	EXPECT_EQ(format::summary(c.tally, c.sort == Sort::None ? nullptr
								: &format::words(c.sort, c.dryRun)),
		  c.text);
}

// The number of images is not stored here but is the sum of the three: 120 + 12225 + 25 gives the
// 12370 of the first case.
scan::Tally tally(std::uint64_t gbdk, std::uint64_t asms, std::uint64_t failed)
{
	scan::Tally t;
	t.gbdk = gbdk;
	t.asms = asms;
	t.failed = failed;
	return t;
}

// Starts from six judged images, so placed, already in place and left should add up to 6 in a
// case. Those in archives are part of placed, not added to it; that one count gives both numbers
// in "2 in 2 archives", and zero drops the bracket.
scan::Tally sorted(std::uint64_t placed, std::uint64_t inArchives, std::uint64_t left)
{
	scan::Tally t = tally(3, 3, 0);
	t.placed = placed;
	t.placedInArchives = inArchives;
	t.left = left;
	return t;
}

// Images already in place are counted apart from the placed ones: 4 and 2 read "4 to move, 2
// already in place". A zero count drops its part, as does zero folders removed.
scan::Tally inPlace(std::uint64_t placed, std::uint64_t already, std::uint64_t removed)
{
	scan::Tally t = sorted(placed, 0, 0);
	t.already = already;
	t.foldersRemoved = removed;
	return t;
}

// Archives and folders that could not be read are not images: the text still says "1 images" and
// "0 failed" with two archives unread. The noun "images" does not change with the count, while
// archive, folder and warning do.
scan::Tally apart(std::uint64_t archives, std::uint64_t folders, std::uint64_t warned)
{
	scan::Tally t = tally(1, 0, 0);
	t.archivesFailed = archives;
	t.foldersFailed = folders;
	t.warned = warned;
	return t;
}

// Adds the DATs' part to any tally made above, so that a case can check where it comes among the
// others.
scan::Tally named(scan::Tally t, std::vector<scan::DatTally> dats, std::uint64_t unnamed)
{
	t.dats = std::move(dats);
	t.unnamed = unnamed;
	return t;
}

// Parts are joined by "; " in a fixed order: the verdicts, sorting, folders removed, what could
// not be read, warnings, each DAT, then images in no DAT. A DatTally lists name, games, found,
// GBDK and ASM, and missing is worked out: 5 games with 3 found leaves 2. The summary is given no
// terminal flag, and the control character in a DAT's name is escaped all the same.
INSTANTIATE_TEST_SUITE_P(
	Table, Summary,
	testing::Values(
		SummaryCase{"Judged", tally(120, 12225, 25), Sort::None, false,
			    "12370 images: 120 GBDK, 12225 ASM, 25 failed"},
		SummaryCase{"Copied", sorted(3, 1, 3), Sort::Copy, false,
			    "6 images: 3 GBDK, 3 ASM, 0 failed; 3 copied (1 in 1 archive copied "
			    "whole), 3 left"},
		SummaryCase{"ToCopy", sorted(3, 1, 3), Sort::Copy, true,
			    "6 images: 3 GBDK, 3 ASM, 0 failed; 3 to copy (1 in 1 archive to copy "
			    "whole), 3 to leave"},
		SummaryCase{"Moved", sorted(6, 2, 0), Sort::Move, false,
			    "6 images: 3 GBDK, 3 ASM, 0 failed; 6 moved (2 in 2 archives moved "
			    "whole), 0 left"},
		SummaryCase{"ToMoveNoneInArchives", sorted(5, 0, 1), Sort::Move, true,
			    "6 images: 3 GBDK, 3 ASM, 0 failed; 5 to move, 1 to leave"},
		SummaryCase{
			"AlreadyInPlace", inPlace(0, 6, 0), Sort::Copy, false,
			"6 images: 3 GBDK, 3 ASM, 0 failed; 0 copied, 6 already in place, 0 left"},
		SummaryCase{
			"WouldBeAlreadyInPlace", inPlace(4, 2, 0), Sort::Move, true,
			"6 images: 3 GBDK, 3 ASM, 0 failed; 4 to move, 2 already in place, 0 to "
			"leave"},
		SummaryCase{
			"FoldersRemoved", inPlace(6, 0, 2), Sort::Move, false,
			"6 images: 3 GBDK, 3 ASM, 0 failed; 6 moved, 0 left; 2 folders removed"},
		SummaryCase{"FolderToRemove", inPlace(6, 0, 1), Sort::Move, true,
			    "6 images: 3 GBDK, 3 ASM, 0 failed; 6 to move, 0 to leave; 1 folder to "
			    "remove"},
		SummaryCase{"ArchivesApart", apart(2, 0, 0), Sort::None, false,
			    "1 images: 1 GBDK, 0 ASM, 0 failed; 2 archives could not be read"},
		SummaryCase{"FolderApart", apart(0, 1, 0), Sort::None, false,
			    "1 images: 1 GBDK, 0 ASM, 0 failed; 1 folder could not be read"},
		SummaryCase{"BothApart", apart(1, 2, 0), Sort::None, false,
			    "1 images: 1 GBDK, 0 ASM, 0 failed; 1 archive and 2 folders could not "
			    "be read"},
		SummaryCase{"Warnings", apart(1, 1, 2), Sort::None, false,
			    "1 images: 1 GBDK, 0 ASM, 0 failed; 1 archive and 1 folder could not "
			    "be read; 2 warnings"},
		SummaryCase{"OneWarning", apart(0, 0, 1), Sort::None, false,
			    "1 images: 1 GBDK, 0 ASM, 0 failed; 1 warning"},
		// Each DAT's games, then the images in none, after all the
		// rest.
		SummaryCase{"Dats",
			    named(apart(1, 0, 1),
				  {{"Nintendo - Game Boy", 5, 3, 1, 2}, {"Home\x1b", 1, 0, 0, 0}},
				  2),
			    Sort::Copy, false,
			    "1 images: 1 GBDK, 0 ASM, 0 failed; 0 copied, 0 "
			    "left; 1 archive could not be read; 1 warning; "
			    "Nintendo - Game Boy: 3 of 5 games found (1 GBDK, "
			    "2 ASM), 2 missing; "
			    "Home\\x1B: 0 of 1 game found (0 GBDK, 0 ASM), 1 "
			    "missing; 2 images in no DAT"},
		SummaryCase{"AllFound", named(tally(1, 0, 0), {{"Set", 1, 1, 1, 0}}, 1), Sort::None,
			    false,
			    "1 images: 1 GBDK, 0 ASM, 0 failed; Set: 1 of "
			    "1 game found (1 GBDK, 0 ASM), 0 missing; "
			    "1 image in no DAT"}),
	[](const testing::TestParamInfo<SummaryCase> &p) { return std::string(p.param.label); });

} // namespace
