// The folder a case works in, and the files it lays there.
#pragma once

#include <filesystem>
#include <string>

namespace romtell::test {

// A folder of the case's own, made afresh and made the current one; left
// and removed with all it holds when the Scratch goes, however the case
// ended. Made in GoogleTest's SetUp, a failure to make it fails the case
// (ctest would take a suite-wide set-up failure for skips).
class Scratch {
public:
	// In parent (the system's temporary folder where empty), its name
	// beginning with prefix. Open to all where openToOthers, so that a case
	// run as an unprivileged user fails on a file's own mode and not on the
	// way to it.
	explicit Scratch(const std::string &prefix, bool openToOthers = true,
			 const std::filesystem::path &parent = {});
	~Scratch();
	Scratch(const Scratch &) = delete;
	Scratch &operator=(const Scratch &) = delete;

	const std::filesystem::path &path() const
	{
		return path_;
	}

private:
	std::filesystem::path original_;
	std::filesystem::path path_;
};

// A path from a name in UTF-8, as the suites write names and the programs
// print them (a narrow path on Windows would take the code page instead).
std::filesystem::path utf8Path(const std::string &name);

// A file of those bytes at path, its folders made first; on Windows past
// 260 characters too. A name given as text is UTF-8.
void put(const std::filesystem::path &path, const std::string &bytes);
inline void put(const std::string &name, const std::string &bytes)
{
	put(utf8Path(name), bytes);
}
inline void put(const char *name, const std::string &bytes)
{
	put(utf8Path(name), bytes);
}

#ifdef _WIN32
// The long form of path, which Windows needs past MAX_PATH to make, read
// and remove it.
std::wstring longForm(const std::filesystem::path &path);

// The folders down to path, in the long form.
void makeFolders(const std::filesystem::path &path);
#endif

} // namespace romtell::test
