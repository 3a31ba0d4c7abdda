/*
 * Builds archives through libarchive from a list of members and a Writer that says how. The
 * internal write sets up the archive, adds the members in order and closes it, while its caller
 * passes a callback that decides where the bytes go. writeArchive sends them to a file, directly
 * or through a pipe that a second thread empties; archiveOf collects them in a string. Errors from
 * libarchive come out of check as exceptions.
 */
#include "archives.h"

#include "run.h"
#include "scratch.h"

#include <archive.h>
#include <archive_entry.h>

#include <clocale>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <thread>
#include <utility>

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace romtell::test {

Writer::Writer(Step format_, std::vector<Step> filters_, std::string options_,
	       std::string passphrase_, bool pipe_, bool utf8_)
    : format(format_), filters(std::move(filters_)), options(std::move(options_)),
      passphrase(std::move(passphrase_)), pipe(pipe_), utf8(utf8_)
{
}

int zipFormat(archive *a)
{
	return archive_write_set_format_zip(a);
}

int paxFormat(archive *a)
{
	return archive_write_set_format_pax_restricted(a);
}

int sevenZipFormat(archive *a)
{
	return archive_write_set_format_7zip(a);
}

namespace {

// Only codes below ARCHIVE_WARN throw. ARCHIVE_WARN is -20, so a warning passes, while
// ARCHIVE_FAILED (-25) and ARCHIVE_FATAL (-30) do not.
void check(int rc, archive *a)
{
	if (rc < ARCHIVE_WARN) {
		const char *why = archive_error_string(a);
		throw std::runtime_error(std::string("libarchive: ") + (why ? why : "failed"));
	}
}

// The members written as how says, through the output that open gives.
void write(const Writer &how, const std::vector<Member> &members,
	   const std::function<int(archive *)> &open)
{
	// libarchive's 7z writer turns a name into UTF-16 through the locale,
	// and writes an empty one where the C locale cannot hold it. On Windows
	// it takes the UTF-16 name that the UTF-8 one gives.
	struct Locale {
		explicit Locale(bool utf8)
		{
#ifdef _WIN32
			(void)utf8;
			return;
#endif
			if (utf8 && std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr)
				throw std::runtime_error("no C.UTF-8 locale");
		}
		~Locale()
		{
			// Runs on a throw from check too. It sets "C" outright, not the locale found before,
			// so LC_CTYPE is "C" after each write.
			std::setlocale(LC_CTYPE, "C");
		}
		Locale(const Locale &) = delete;
		Locale &operator=(const Locale &) = delete;
	} locale(how.utf8);
	archive *a = archive_write_new();
	// The format comes first because options such as "zip:compression=store" address a module that
	// must already be registered, and all of the setup must come before open.
	check(how.format(a), a);
	for (auto filter : how.filters)
		check(filter(a), a);
	if (!how.options.empty())
		check(archive_write_set_options(a, how.options.c_str()), a);
	if (!how.passphrase.empty())
		check(archive_write_set_passphrase(a, how.passphrase.c_str()), a);
	check(open(a), a);
	for (const auto &m : members) {
		archive_entry *e = archive_entry_new();
		if (how.utf8)
			archive_entry_update_pathname_utf8(e, m.name.c_str());
		else
			archive_entry_copy_pathname(e, m.name.c_str());
		archive_entry_set_filetype(e, m.folder ? AE_IFDIR : AE_IFREG);
		archive_entry_set_perm(e, m.folder ? 0755 : 0644);
		// The header carries the size, so it is set before archive_write_header.
		archive_entry_set_size(e, static_cast<la_int64_t>(m.bytes.size()));
		archive_entry_set_mtime(e, 1700000000, 0);
		check(archive_write_header(a, e), a);
		// The count written is no status code: 3 bytes of 5 would pass check as success, so a
		// short write is turned into ARCHIVE_FATAL.
		if (!m.bytes.empty() && archive_write_data(a, m.bytes.data(), m.bytes.size()) !=
						static_cast<la_ssize_t>(m.bytes.size()))
			check(ARCHIVE_FATAL, a);
		archive_entry_free(e);
	}
	// Closing writes what follows the members, such as zip's central directory, so its result
	// counts as much as a write's.
	check(archive_write_close(a), a);
	archive_write_free(a);
}

la_ssize_t append(archive *, void *to, const void *bytes, std::size_t size)
{
	static_cast<std::string *>(to)->append(static_cast<const char *>(bytes), size);
	return static_cast<la_ssize_t>(size);
}

} // namespace

void writeArchive(const std::string &path, const Writer &how, const std::vector<Member> &members)
{
	if (fs::path(path).has_parent_path())
		fs::create_directories(fs::path(path).parent_path());
	if (!how.pipe) {
		write(how, members,
		      [&path](archive *a) { return archive_write_open_filename(a, path.c_str()); });
		return;
	}
	int fds[2] = {-1, -1};
#ifdef _WIN32
	if (_pipe(fds, 1 << 16, _O_BINARY) != 0)
#else
	if (pipe(fds) != 0)
#endif
		throw std::runtime_error("cannot make a pipe");
	const int from = fds[0];
	// The reader must run alongside the writer: a pipe holds only so much, and a larger archive
	// would block the write for good. The lambda copies from and path, so it shares no variable
	// with this thread.
	std::thread drain([from, path] {
		std::string got;
		char buf[65536];
		long long n = 0;
		while ((n = read(from, buf, sizeof buf)) > 0)
			got.append(buf, static_cast<std::size_t>(n));
		close(from);
		put(path, got);
	});
	try {
		write(how, members,
		      [&fds](archive *a) { return archive_write_open_fd(a, fds[1]); });
	} catch (...) {
		// The drain's read returns 0 only once the write end is closed, so closing comes before
		// join. Joining comes before the rethrow, as destroying a joinable std::thread ends the
		// process.
		close(fds[1]);
		drain.join();
		throw;
	}
	close(fds[1]);
	drain.join();
}

std::string archiveOf(const std::vector<Member> &members, const Writer &how)
{
	std::string bytes;
	write(how, members, [&bytes](archive *a) {
		return archive_write_open(a, &bytes, nullptr, append, nullptr);
	});
	return bytes;
}

} // namespace romtell::test
