// Which names the walk and the archive reader take as images, archives or
// macOS metadata.
#include "scan/scan.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

namespace {

// The three answers are asked apart and may overlap: "._game.gb" is an image by its extension and
// metadata by its prefix, so a caller that wants no metadata must ask for both.
struct NameCase {
	const char *name;
	bool image; // with the default extensions
	bool archive;
	bool metadata;
};

void PrintTo(const NameCase &c, std::ostream *os)
{
	*os << c.name;
}

class Names : public testing::TestWithParam<NameCase> {};

TEST_P(Names, Taken)
{
	const NameCase &c = GetParam();
	scan::Options options;
	// The extensions are stored in lower case with their dot. "GAME.GBC" still matches ".gbc", so
	// the name's case is folded, while "game.gba" shows that the whole extension must agree.
	options.extensions = {".gb", ".gbc"};
	EXPECT_EQ(scan::isImageName(c.name, options), c.image);
	EXPECT_EQ(scan::isArchiveName(c.name), c.archive);
	EXPECT_EQ(scan::isAppleMetadata(c.name), c.metadata);
}

// Near misses stand beside the matches: "a._game.gb" and "x__MACOSX/game.gb" hold the metadata
// marks, but not at the start of a path component.
INSTANTIATE_TEST_SUITE_P(Table, Names,
			 testing::Values(NameCase{"game.gb", true, false, false},
					 NameCase{"GAME.GBC", true, false, false},
					 NameCase{"game.gba", false, false, false},
					 NameCase{"gb", false, false, false},
					 NameCase{".gb", true, false, false},
					 NameCase{"set.ZIP", false, true, false},
					 NameCase{"set.tar.zst", false, true, false},
					 NameCase{"set.tzst", false, true, false},
					 NameCase{"set.tar.lz", false, false, false},
					 NameCase{"zip", false, false, false},
					 NameCase{"._game.gb", true, false, true},
					 NameCase{"a/._game.gb", true, false, true},
					 NameCase{"a._game.gb", true, false, false},
					 NameCase{"__MACOSX/game.gb", true, false, true},
					 NameCase{"x/__MACOSX/game.gb", true, false, true},
					 NameCase{"x__MACOSX/game.gb", true, false, false}),
			 [](const testing::TestParamInfo<NameCase> &param) {
				 // GoogleTest takes only letters, digits and underscores here, so "game.gb", the
				 // first row, becomes "game_gb_0"; the index keeps ids unique.
				 std::string id;
				 for (const char ch : std::string(param.param.name)) {
					 id += std::isalnum(static_cast<unsigned char>(ch)) ? ch
											    : '_';
				 }
				 return id + "_" + std::to_string(param.index);
			 });

} // namespace
