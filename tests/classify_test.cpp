// What only a caller in the same process sees: the line goes to the stream
// it hands over, and the status comes back instead of ending the process.
#include "romtell.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string captured(std::FILE *f)
{
	std::rewind(f);
	std::string s;
	for (int c = std::fgetc(f); c != EOF; c = std::fgetc(f))
		s += static_cast<char>(c);
	return s;
}

TEST(Classify, WritesToTheGivenStreamAndReturnsTheStatus)
{
	struct {
		std::vector<const char *> argv;
		const char *out;
		int status;
	} const cases[] = {
		{{"romtell"}, "usage: ROMTELL rom.gb\n", romtell::Error},
		{{"romtell", "no such image.gb"},
		 "Error opening file: no such image.gb\n",
		 romtell::Error},
	};
	for (const auto &c : cases) {
		std::FILE *out = std::tmpfile();
		ASSERT_NE(out, nullptr);
		const int status =
			romtell::classify(static_cast<int>(c.argv.size()), c.argv.data(), out);
		EXPECT_EQ(status, c.status);
		EXPECT_EQ(captured(out), c.out);
		std::fclose(out);
	}
}

} // namespace
