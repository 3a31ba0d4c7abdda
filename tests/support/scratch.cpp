/*
 * Gives a test case a folder to work in and writes its files. The constructor notes the current
 * folder, makes a new one and moves into it; the destructor moves back and deletes it. The current
 * folder belongs to the whole process, so nested objects must go in reverse order. On Windows put
 * works through makeFolders and longForm, elsewhere through the standard library.
 */
#include "scratch.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace romtell::test {

Scratch::Scratch(const std::string &prefix, bool openToOthers, const fs::path &parent)
    : original_(fs::current_path())
{
	const fs::path in = parent.empty() ? fs::temp_directory_path() : parent;
#ifdef _WIN32
	(void)openToOthers;
	// One folder a case, however the suite is split among processes; one
	// that a killed run of the same process id left is cleared first.
	static int made = 0;
	path_ = in /
		(prefix + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++made));
	std::error_code ignored;
	fs::remove_all(fs::path(longForm(path_)), ignored);
	fs::create_directories(path_);
#else
	// mkdtemp writes the chosen name over the six X's, so it needs a buffer it may change.
	std::string tmpl = (in / (prefix + "XXXXXX")).string();
	if (mkdtemp(tmpl.data()) == nullptr)
		throw std::runtime_error("cannot make a scratch folder in " + in.string());
	path_ = tmpl;
	// mkdtemp gives the folder mode 0700; this widens it to 0755.
	if (openToOthers)
		fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read |
					       fs::perms::group_exec | fs::perms::others_read |
					       fs::perms::others_exec);
#endif
	fs::current_path(path_);
}

Scratch::~Scratch()
{
	std::error_code ignored;
	// Leaving comes first: Windows won't remove a current folder, and a relative path_ resolves
	// correctly only from original_.
	fs::current_path(original_, ignored);
#ifdef _WIN32
	// In the long form, which reaches past 260 characters.
	fs::remove_all(fs::path(longForm(path_)), ignored);
#endif
	fs::remove_all(path_, ignored);
}

#ifdef _WIN32

fs::path utf8Path(const std::string &name)
{
	// Asks only for the length in wide characters; an empty name gives 0 and so an empty path.
	const int size = MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()),
					     nullptr, 0);
	std::wstring wide(static_cast<std::size_t>(size), L'\0');
	MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), wide.data(),
			    size);
	return fs::path(wide);
}

std::wstring longForm(const fs::path &path)
{
	// The prefix turns off Windows' own path parsing, so the path must already be absolute, with
	// backslashes.
	return L"\\\\?\\" + fs::absolute(path).make_preferred().wstring();
}

void makeFolders(const fs::path &path)
{
	fs::path at;
	for (const auto &part : fs::absolute(path)) {
		at /= part;
		// For C:\t\a, at grows through C: and C:\, which cannot be made, before C:\t and C:\t\a.
		if (at == at.root_path() || at == at.root_name())
			continue;
		if (!CreateDirectoryW(longForm(at).c_str(), nullptr) &&
		    GetLastError() != ERROR_ALREADY_EXISTS)
			throw std::runtime_error("cannot make " + at.string());
	}
}

void put(const fs::path &path, const std::string &bytes)
{
	if (path.has_parent_path())
		makeFolders(path.parent_path());
	const HANDLE h = CreateFileW(longForm(path).c_str(), GENERIC_WRITE, 0, nullptr,
				     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
	if (h == INVALID_HANDLE_VALUE)
		throw std::runtime_error("cannot create " + path.string());
	DWORD wrote = 0;
	const BOOL ok =
		WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr);
	CloseHandle(h);
	// A short write counts as a failure too.
	if (!ok || wrote != bytes.size())
		throw std::runtime_error("cannot write " + path.string());
}

#else

fs::path utf8Path(const std::string &name)
{
	return name;
}

void put(const fs::path &path, const std::string &bytes)
{
	if (path.has_parent_path())
		fs::create_directories(path.parent_path());
	std::ofstream out(path, std::ios::binary);
	out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
	// A failed open or write leaves the stream failed, so this one check catches either.
	if (!out.flush())
		throw std::runtime_error("cannot write " + path.string());
}

#endif

} // namespace romtell::test
