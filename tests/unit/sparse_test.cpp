// A sparse member of a tar, read whole under --verify, summed as tar -x
// writes it: its holes as zeros up to its size, a hole at its end too.
// The tars are made by GNU tar -S from sparse files, where there is a tar.
#include "images.h"
#include "scan/scan.h"
#include "scan/sums.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

struct Piece {
	off_t at;
	std::string bytes;
};

struct SparseCase {
	const char *name;
	off_t size;
	std::vector<Piece> data;
	// Its holes past what is summed, whatever the header claims.
	bool bounded = false;
};

const std::vector<SparseCase> &cases()
{
	static const std::vector<SparseCase> all = {
		{"AllHole", 3 << 20, {}},
		{"HoleAtEnd", 3 << 20, {{0, romtell::test::gbdkImage()}}},
		{"HolesAround", 5 << 20, {{1 << 20, "data"}, {3 << 20, "more"}}},
		{"PastTheBound",
		 static_cast<off_t>(std::uint64_t{1} << 30U) + (1 << 20),
		 {{static_cast<off_t>(std::uint64_t{1} << 30U), "end"}},
		 true},
	};
	return all;
}

class Sparse : public testing::TestWithParam<const char *> {};

TEST_P(Sparse, SummedAsExtracted)
{
	if (std::system("tar --version 2>/dev/null | grep -q 'GNU tar'") != 0) {
		GTEST_SKIP() << "no GNU tar on PATH to make sparse tars with (Debian's tar)";
	}
	const fs::path dir = fs::path(testing::TempDir()) / (std::string("sparse_") + GetParam());
	fs::remove_all(dir);
	fs::create_directories(dir / "in");
	for (const SparseCase &c : cases()) {
		const std::string path = (dir / "in" / (std::string(c.name) + ".gb")).string();
		const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		ASSERT_GE(fd, 0);
		for (const Piece &p : c.data) {
			ASSERT_EQ(pwrite(fd, p.bytes.data(), p.bytes.size(), p.at),
				  static_cast<ssize_t>(p.bytes.size()));
		}
		ASSERT_EQ(ftruncate(fd, c.size), 0);
		close(fd);
	}
	const std::string tar = (dir / "x.tar").string();
	std::string command = std::string("tar -S --format=") + GetParam() + " -cf '" + tar +
			      "' -C '" + (dir / "in").string() + "'";
	for (const SparseCase &c : cases()) {
		command += std::string(" ") + c.name + ".gb";
	}
	ASSERT_EQ(std::system(command.c_str()), 0) << command;
	std::ifstream in(tar, std::ios::binary);
	const std::string bytes((std::istreambuf_iterator<char>(in)),
				std::istreambuf_iterator<char>());
	// Made sparse: far smaller than what it holds.
	ASSERT_LT(bytes.size(), std::size_t{1} << 20U);
	scan::Options options;
	options.extensions = {".gb"};
	options.verify = true;
	const auto members = scan::judgeArchiveBytes(
		reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), options);
	ASSERT_EQ(members.size(), cases().size());
	for (std::size_t i = 0; i < members.size(); ++i) {
		const scan::Member &m = members[i];
		SCOPED_TRACE(m.name);
		if (cases()[i].bounded) {
			EXPECT_EQ(m.outcome, scan::Outcome::Failed);
			EXPECT_EQ(m.reason,
				  "sparse, with more than 1 GiB of holes: not read whole");
			EXPECT_FALSE(m.sums.known);
			continue;
		}
		std::ifstream file(dir / "in" / m.name, std::ios::binary);
		const std::string whole((std::istreambuf_iterator<char>(file)),
					std::istreambuf_iterator<char>());
		scan::Summer summer;
		summer.add(reinterpret_cast<const unsigned char *>(whole.data()), whole.size());
		const scan::Sums want = summer.sums();
		EXPECT_NE(m.outcome, scan::Outcome::Failed) << m.reason;
		EXPECT_TRUE(m.sums.known);
		EXPECT_EQ(m.sums.size, want.size);
		EXPECT_EQ(m.sums.crc32, want.crc32);
		EXPECT_EQ(m.sums.sha1, want.sha1);
	}
	fs::remove_all(dir);
}

// GNU tar's own sparse headers, and pax's (GNU.sparse 1.0).
INSTANTIATE_TEST_SUITE_P(Formats, Sparse, testing::Values("gnu", "posix"),
			 [](const testing::TestParamInfo<const char *> &p) {
				 return std::string(p.param);
			 });

} // namespace
