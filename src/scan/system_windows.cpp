// Windows: every file is opened relative to its folder's handle through
// ntdll (no 260-character limit that way, and a folder swapped for a
// junction meanwhile leads nowhere else), wrapped in a C runtime
// descriptor for the rest of the program and for libarchive.
#include "system.h"
#include <windows.h>
#include <winternl.h>

#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <io.h>

namespace scan::sys {

std::wstring wide(const std::string &text)
{
	if (text.empty()) {
		return {};
	}
	const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
					     nullptr, 0);
	std::wstring out(static_cast<std::size_t>(size), L'\0');
	MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
			    size);
	return out;
}

// A name that is not UTF-16 (a lone surrogate) comes out with U+FFFD in
// its place, by which it cannot be opened again: it fails where it is met.
std::string narrow(const wchar_t *text, std::size_t length)
{
	if (length == 0) {
		return {};
	}
	const int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0,
					     nullptr, nullptr);
	std::string out(static_cast<std::size_t>(size), '\0');
	WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), size, nullptr,
			    nullptr);
	return out;
}

int errnoOf(DWORD error)
{
	switch (error) {
	case ERROR_FILE_NOT_FOUND:
	case ERROR_PATH_NOT_FOUND:
	case ERROR_INVALID_NAME:
	case ERROR_BAD_NETPATH:
	case ERROR_BAD_PATHNAME:
	case ERROR_INVALID_DRIVE:
		return ENOENT;
	case ERROR_ACCESS_DENIED:
	case ERROR_SHARING_VIOLATION:
	case ERROR_LOCK_VIOLATION:
	case ERROR_PRIVILEGE_NOT_HELD:
		return EACCES;
	case ERROR_FILE_EXISTS:
	case ERROR_ALREADY_EXISTS:
		return EEXIST;
	case ERROR_NOT_SAME_DEVICE:
		return EXDEV;
	case ERROR_DISK_FULL:
	case ERROR_HANDLE_DISK_FULL:
		return ENOSPC;
	case ERROR_DIRECTORY:
		return ENOTDIR;
	case ERROR_DIR_NOT_EMPTY:
		return ENOTEMPTY;
	case ERROR_TOO_MANY_OPEN_FILES:
		return EMFILE;
	case ERROR_NOT_ENOUGH_MEMORY:
	case ERROR_OUTOFMEMORY:
		return ENOMEM;
	case ERROR_FILENAME_EXCED_RANGE:
		return ENAMETOOLONG;
	case ERROR_NOT_SUPPORTED:
	case ERROR_INVALID_FUNCTION:
		return ENOTSUP;
	case ERROR_TOO_MANY_LINKS:
		return EMLINK;
	case ERROR_CANT_RESOLVE_FILENAME:
		return ELOOP;
	case ERROR_BROKEN_PIPE:
	case ERROR_NO_DATA:
		return EPIPE;
	default:
		return EIO;
	}
}

int errnoOfStatus(NTSTATUS status)
{
	switch (static_cast<unsigned long>(status)) {
	case 0xC00000BAUL: // STATUS_FILE_IS_A_DIRECTORY
		return EISDIR;
	case 0xC0000103UL: // STATUS_NOT_A_DIRECTORY
		return ENOTDIR;
	case 0xC0000035UL: // STATUS_OBJECT_NAME_COLLISION
		return EEXIST;
	case 0xC0000056UL: // STATUS_DELETE_PENDING
		return ENOENT;
	default:
		return errnoOf(RtlNtStatusToDosError(status));
	}
}

HANDLE handleOf(int fd)
{
	return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

// The handle wrapped in a C runtime descriptor, which closes it from now
// on; closed here where it cannot be wrapped.
int descriptorOf(HANDLE handle, Fd &file)
{
	const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
	const int error = fd < 0 ? errno : 0;
	if (fd < 0) {
		CloseHandle(handle);
	}
	file = Fd(fd);
	return error;
}

// A failed open leaves no descriptor where one was asked for.
int none(int error, Fd &file)
{
	file = Fd();
	return error;
}

// The descriptor's handle goes with it.
int Fd::close() noexcept
{
	if (fd_ < 0) {
		return 0;
	}
	const int error = _close(fd_) != 0 ? errno : 0;
	fd_ = -1;
	return error;
}

// Shared for all unless said otherwise, so that no other program is kept
// from its files, nor the sorter from moving what the judging holds open.
NTSTATUS openRelative(HANDLE folder, const std::wstring &name, ACCESS_MASK access,
		      ULONG disposition, ULONG options, HANDLE &out,
		      ULONG share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE)
{
	if (name.size() * sizeof(wchar_t) > USHRT_MAX - sizeof(wchar_t)) {
		return static_cast<NTSTATUS>(0xC0000106L); // STATUS_NAME_TOO_LONG
	}
	UNICODE_STRING text;
	text.Buffer = const_cast<wchar_t *>(name.c_str());
	text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
	text.MaximumLength = text.Length;
	OBJECT_ATTRIBUTES attributes;
	InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, folder, nullptr);
	IO_STATUS_BLOCK io{};
	return NtCreateFile(
		&out, access | SYNCHRONIZE, &attributes, &io, nullptr, 0, share, disposition,
		options | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_FOR_BACKUP_INTENT, nullptr, 0);
}

namespace {

// A reparse point that stands for another file: a symbolic link, a
// junction. Others (a deduplicated file, a placeholder of a cloud store)
// are the files they are.
bool isLink(DWORD attributes, DWORD tag)
{
	return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(tag);
}

bool attributesOf(HANDLE handle, FILE_ATTRIBUTE_TAG_INFO &tag)
{
	return GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) != 0;
}

// The checks that O_DIRECTORY and O_NOFOLLOW make, on a handle opened on
// the name itself: 0, or the error, the handle then closed.
int check(HANDLE handle, unsigned how, bool &link)
{
	FILE_ATTRIBUTE_TAG_INFO tag{};
	link = false;
	if (!attributesOf(handle, tag)) {
		// No attributes to be had: a device or a pipe, which is no link.
		return (how & AsFolder) != 0 ? ENOTDIR : 0;
	}
	link = isLink(tag.FileAttributes, tag.ReparseTag);
	if (link) {
		return (how & Follow) != 0 ? 0 : ELOOP;
	}
	const bool folder = (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
	if ((how & AsFolder) != 0 && !folder) {
		return ENOTDIR;
	}
	return 0;
}

constexpr ACCESS_MASK ReadAccess = FILE_READ_DATA | FILE_READ_ATTRIBUTES | READ_CONTROL;

} // namespace

// Opened on the name itself first: a link is then seen as one, and only
// followed where that is asked.
int openAt(int folder, const std::string &name, unsigned how, Fd &file)
{
	const std::wstring wname = wide(name);
	HANDLE handle = nullptr;
	NTSTATUS status = openRelative(handleOf(folder), wname, ReadAccess, FILE_OPEN,
				       FILE_OPEN_REPARSE_POINT, handle);
	if (!NT_SUCCESS(status)) {
		return none(errnoOfStatus(status), file);
	}
	bool link = false;
	int error = check(handle, how, link);
	if (error == 0 && link) {
		CloseHandle(handle);
		status = openRelative(handleOf(folder), wname, ReadAccess, FILE_OPEN, 0, handle);
		if (!NT_SUCCESS(status)) {
			return none(errnoOfStatus(status), file);
		}
		error = check(handle, how & ~static_cast<unsigned>(Follow), link);
	}
	if (error != 0) {
		CloseHandle(handle);
		return none(error, file);
	}
	return descriptorOf(handle, file);
}

// The path made absolute and long: \\?\ takes it as it is, past 260
// characters. A device's name (CON, \\.\pipe\...) is left as it is.
std::wstring longPath(const std::string &path)
{
	const std::wstring given = wide(path);
	if (given.rfind(L"\\\\?\\", 0) == 0 || given.rfind(L"\\\\.\\", 0) == 0) {
		return given;
	}
	const DWORD size = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
	if (size == 0) {
		return given;
	}
	std::wstring full(size, L'\0');
	const DWORD got = GetFullPathNameW(given.c_str(), size, full.data(), nullptr);
	full.resize(got);
	if (full.rfind(L"\\\\.\\", 0) == 0) {
		return full;
	}
	if (full.rfind(L"\\\\", 0) == 0) {
		return L"\\\\?\\UNC\\" + full.substr(2);
	}
	return L"\\\\?\\" + full;
}

namespace {

HANDLE openLong(const std::string &path, ACCESS_MASK access, bool follow)
{
	return CreateFileW(
		longPath(path).c_str(), access,
		FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
		FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
}

} // namespace

int openPath(const std::string &path, unsigned how, Fd &file)
{
	HANDLE handle = openLong(path, GENERIC_READ, (how & Follow) != 0);
	if (handle == INVALID_HANDLE_VALUE) {
		return none(errnoOf(GetLastError()), file);
	}
	bool link = false;
	if (const int error = check(handle, how, link); error != 0) {
		CloseHandle(handle);
		return none(error, file);
	}
	return descriptorOf(handle, file);
}

namespace {

std::int64_t fileTime(FILETIME time)
{
	return static_cast<std::int64_t>(static_cast<std::uint64_t>(time.dwHighDateTime) << 32U |
					 time.dwLowDateTime);
}

FILETIME fileTime(std::int64_t time)
{
	FILETIME out{};
	out.dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(time));
	out.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(time) >> 32U);
	return out;
}

int infoOfHandle(HANDLE handle, Info &info)
{
	const DWORD kind = GetFileType(handle);
	if (kind != FILE_TYPE_DISK) {
		info = Info{};
		info.type = Type::Other;
		return 0;
	}
	BY_HANDLE_FILE_INFORMATION file{};
	if (GetFileInformationByHandle(handle, &file) == 0) {
		return errnoOf(GetLastError());
	}
	FILE_ATTRIBUTE_TAG_INFO tag{};
	const bool link = attributesOf(handle, tag) && isLink(tag.FileAttributes, tag.ReparseTag);
	info.type = link                                                      ? Type::Link
		    : (file.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? Type::Folder
									      : Type::File;
	info.identity = {file.dwVolumeSerialNumber, static_cast<std::uint64_t>(file.nFileIndexHigh)
								    << 32U |
							    file.nFileIndexLow};
	info.size = static_cast<std::uint64_t>(file.nFileSizeHigh) << 32U | file.nFileSizeLow;
	info.accessed = {fileTime(file.ftLastAccessTime), 0};
	info.modified = {fileTime(file.ftLastWriteTime), 0};
	return 0;
}

} // namespace

int infoOf(int fd, Info &info)
{
	return infoOfHandle(handleOf(fd), info);
}

int infoAt(int folder, const std::string &name, bool follow, Info &info)
{
	const std::wstring wname = wide(name);
	HANDLE handle = nullptr;
	NTSTATUS status = openRelative(handleOf(folder), wname, FILE_READ_ATTRIBUTES, FILE_OPEN,
				       FILE_OPEN_REPARSE_POINT, handle);
	if (!NT_SUCCESS(status)) {
		return errnoOfStatus(status);
	}
	int error = infoOfHandle(handle, info);
	CloseHandle(handle);
	if (error == 0 && follow && info.type == Type::Link) {
		status = openRelative(handleOf(folder), wname, FILE_READ_ATTRIBUTES, FILE_OPEN, 0,
				      handle);
		if (!NT_SUCCESS(status)) {
			return errnoOfStatus(status);
		}
		error = infoOfHandle(handle, info);
		CloseHandle(handle);
	}
	return error;
}

int infoPath(const std::string &path, Info &info)
{
	HANDLE handle = openLong(path, FILE_READ_ATTRIBUTES, true);
	if (handle == INVALID_HANDLE_VALUE) {
		return errnoOf(GetLastError());
	}
	const int error = infoOfHandle(handle, info);
	CloseHandle(handle);
	return error;
}

int infoPathNoFollow(const std::string &path, Info &info)
{
	HANDLE handle = openLong(path, FILE_READ_ATTRIBUTES, false);
	if (handle == INVALID_HANDLE_VALUE) {
		return errnoOf(GetLastError());
	}
	const int error = infoOfHandle(handle, info);
	CloseHandle(handle);
	return error;
}

namespace {

// At most this much a call: ReadFile takes a 32-bit count.
constexpr std::size_t MostRead = std::size_t{1} << 30U;

} // namespace

// A synchronous handle moves its position however it is read: the
// position is put back, for libarchive's reading of the same file.
int readAt(int fd, void *buffer, std::size_t size, std::uint64_t offset, std::size_t &got)
{
	const HANDLE handle = handleOf(fd);
	LARGE_INTEGER was{};
	const LARGE_INTEGER zero{};
	const bool kept = SetFilePointerEx(handle, zero, &was, FILE_CURRENT) != 0;
	OVERLAPPED at{};
	at.Offset = static_cast<DWORD>(offset);
	at.OffsetHigh = static_cast<DWORD>(offset >> 32U);
	DWORD read = 0;
	const BOOL ok =
		ReadFile(handle, buffer, static_cast<DWORD>(std::min(size, MostRead)), &read, &at);
	const DWORD error = ok != 0 ? 0 : GetLastError();
	if (kept) {
		SetFilePointerEx(handle, was, nullptr, FILE_BEGIN);
	}
	got = ok != 0 ? read : 0;
	return ok == 0 && error != ERROR_HANDLE_EOF ? errnoOf(error) : 0;
}

int readOn(int fd, void *buffer, std::size_t size, std::size_t &got)
{
	DWORD read = 0;
	got = 0;
	if (ReadFile(handleOf(fd), buffer, static_cast<DWORD>(std::min(size, MostRead)), &read,
		     nullptr) == 0) {
		const DWORD error = GetLastError();
		// A pipe whose writer has gone has ended.
		return error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF ? 0 : errnoOf(error);
	}
	got = read;
	return 0;
}

// Windows has no poll() for a pipe or a console: a read waits as it is.
int readStream(int fd, void *buffer, std::size_t size, std::size_t &got)
{
	return readOn(fd, buffer, size, got);
}

int seekStart(int fd)
{
	const LARGE_INTEGER zero{};
	return SetFilePointerEx(handleOf(fd), zero, nullptr, FILE_BEGIN) != 0
		       ? 0
		       : errnoOf(GetLastError());
}

extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE handle, HANDLE event, PVOID apc,
					       PVOID context, PIO_STATUS_BLOCK io, PVOID buffer,
					       ULONG length, FILE_INFORMATION_CLASS kind,
					       BOOLEAN single, PUNICODE_STRING mask,
					       BOOLEAN restart);

int listFolder(int fd, std::vector<Entry> &entries)
{
	// Aligned as the records in it are.
	std::vector<LONGLONG> buffer(8192);
	const auto bytes = static_cast<ULONG>(buffer.size() * sizeof(LONGLONG));
	for (BOOLEAN restart = TRUE;; restart = FALSE) {
		IO_STATUS_BLOCK io{};
		const NTSTATUS status = NtQueryDirectoryFile(
			handleOf(fd), nullptr, nullptr, nullptr, &io, buffer.data(), bytes,
			FileFullDirectoryInformation, FALSE, nullptr, restart);
		if (status == static_cast<NTSTATUS>(0x80000006L)) { // STATUS_NO_MORE_FILES
			return 0;
		}
		if (!NT_SUCCESS(status)) {
			return errnoOfStatus(status);
		}
		const auto *at = reinterpret_cast<const unsigned char *>(buffer.data());
		for (;;) {
			const auto *record = reinterpret_cast<const FILE_FULL_DIR_INFO *>(at);
			const std::size_t length = record->FileNameLength / sizeof(wchar_t);
			const std::wstring_view name(record->FileName, length);
			if (name != L"." && name != L"..") {
				// A reparse point's tag is where the extended
				// attributes' size would be.
				const DWORD attributes = record->FileAttributes;
				const Type type = isLink(attributes, record->EaSize) ? Type::Link
						  : (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
							  ? Type::Folder
							  : Type::File;
				entries.push_back({narrow(record->FileName, length), type});
			}
			if (record->NextEntryOffset == 0) {
				break;
			}
			at += record->NextEntryOffset;
		}
	}
}

// The final path of what the handle names, in the user's form: a drive
// letter or \\server\share, forward slashes, as the walk joins names.
int realPath(const std::string &path, std::string &real)
{
	real.clear();
	HANDLE handle = openLong(path, FILE_READ_ATTRIBUTES, true);
	if (handle == INVALID_HANDLE_VALUE) {
		return errnoOf(GetLastError());
	}
	std::wstring full(MAX_PATH, L'\0');
	for (;;) {
		const DWORD got = GetFinalPathNameByHandleW(handle, full.data(),
							    static_cast<DWORD>(full.size()),
							    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
		if (got == 0) {
			const DWORD error = GetLastError();
			CloseHandle(handle);
			return errnoOf(error);
		}
		if (got < full.size()) {
			full.resize(got);
			break;
		}
		full.resize(got);
	}
	CloseHandle(handle);
	if (full.rfind(L"\\\\?\\UNC\\", 0) == 0) {
		full = L"\\\\" + full.substr(8);
	} else if (full.rfind(L"\\\\?\\", 0) == 0) {
		full = full.substr(4);
	}
	real = narrow(full.data(), full.size());
	std::replace(real.begin(), real.end(), '\\', '/');
	return 0;
}

int makeFolder(const std::string &path)
{
	return CreateDirectoryW(longPath(path).c_str(), nullptr) != 0 ? 0 : errnoOf(GetLastError());
}

// A Windows folder's access is its access list, which this does not set:
// the same as makeFolder.
int makeOwnFolder(const std::string &path)
{
	return makeFolder(path);
}

namespace {

// Opens name in folder, never through a link, for what changes it.
int openToChange(int folder, const std::string &name, ACCESS_MASK access, ULONG options,
		 HANDLE &handle)
{
	const NTSTATUS status = openRelative(handleOf(folder), wide(name), access, FILE_OPEN,
					     options | FILE_OPEN_REPARSE_POINT, handle);
	return NT_SUCCESS(status) ? 0 : errnoOfStatus(status);
}

int setInformation(HANDLE handle, void *information, std::size_t size, FILE_INFORMATION_CLASS kind)
{
	IO_STATUS_BLOCK io{};
	const NTSTATUS status =
		NtSetInformationFile(handle, &io, information, static_cast<ULONG>(size), kind);
	return NT_SUCCESS(status) ? 0 : errnoOfStatus(status);
}

// name in folder removed through a handle of its own, a file or a folder
// as options say.
int removeNamed(int folder, const std::string &name, ULONG options)
{
	HANDLE handle = nullptr;
	if (const int error = openToChange(folder, name, DELETE, options, handle); error != 0) {
		return error;
	}
	FILE_DISPOSITION_INFO disposition{};
	disposition.DeleteFile = TRUE;
	const int error = SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
						     sizeof disposition) != 0
				  ? 0
				  : errnoOf(GetLastError());
	CloseHandle(handle);
	return error;
}

// FILE_RENAME_INFORMATION and FILE_LINK_INFORMATION alike: over a file
// only where replace says, the new name in the folder open on to.
int nameAgain(int fromFolder, const std::string &from, int toFolder, const std::string &to,
	      FILE_INFORMATION_CLASS kind, bool replace)
{
	HANDLE handle = nullptr;
	const ACCESS_MASK access = kind == FileRenameInformation ? DELETE : FILE_WRITE_ATTRIBUTES;
	if (const int error =
		    openToChange(fromFolder, from, access | FILE_READ_ATTRIBUTES, 0, handle);
	    error != 0) {
		return error;
	}
	const std::wstring name = wide(to);
	const std::size_t size =
		offsetof(FILE_RENAME_INFORMATION, FileName) + name.size() * sizeof(wchar_t);
	std::vector<LONGLONG> buffer((size + sizeof(LONGLONG) - 1) / sizeof(LONGLONG) + 1);
	auto *information = reinterpret_cast<FILE_RENAME_INFORMATION *>(buffer.data());
	information->ReplaceIfExists = replace ? TRUE : FALSE;
	information->RootDirectory = handleOf(toFolder);
	information->FileNameLength = static_cast<ULONG>(name.size() * sizeof(wchar_t));
	std::memcpy(information->FileName, name.data(), name.size() * sizeof(wchar_t));
	const int error = setInformation(handle, information, size, kind);
	CloseHandle(handle);
	return error;
}

} // namespace

int makeFolderAt(int folder, const std::string &name, bool /*own*/)
{
	HANDLE handle = nullptr;
	const NTSTATUS status = openRelative(handleOf(folder), wide(name), FILE_LIST_DIRECTORY,
					     FILE_CREATE, FILE_DIRECTORY_FILE, handle);
	if (!NT_SUCCESS(status)) {
		return errnoOfStatus(status);
	}
	CloseHandle(handle);
	return 0;
}

int removeAt(int folder, const std::string &name)
{
	return removeNamed(folder, name, FILE_NON_DIRECTORY_FILE);
}

int removeFolderAt(int folder, const std::string &name)
{
	return removeNamed(folder, name, FILE_DIRECTORY_FILE);
}

int renameNoReplace(int fromFolder, const std::string &from, int toFolder, const std::string &to)
{
	return nameAgain(fromFolder, from, toFolder, to, FileRenameInformation, false);
}

int linkAt(int fromFolder, const std::string &from, int toFolder, const std::string &to)
{
	return nameAgain(fromFolder, from, toFolder, to, FileLinkInformation, false);
}

int replaceAt(int folder, const std::string &from, const std::string &to)
{
	return nameAgain(folder, from, folder, to, FileRenameInformation, true);
}

int createAt(int folder, const std::string &name, Fd &file)
{
	HANDLE handle = nullptr;
	const NTSTATUS status =
		openRelative(handleOf(folder), wide(name), GENERIC_WRITE | FILE_READ_ATTRIBUTES,
			     FILE_CREATE, FILE_NON_DIRECTORY_FILE, handle);
	if (!NT_SUCCESS(status)) {
		return none(errnoOfStatus(status), file);
	}
	return descriptorOf(handle, file);
}

int writeOn(int fd, const void *buffer, std::size_t size, std::size_t &wrote)
{
	DWORD written = 0;
	wrote = 0;
	if (WriteFile(handleOf(fd), buffer, static_cast<DWORD>(std::min(size, MostRead)), &written,
		      nullptr) == 0) {
		return errnoOf(GetLastError());
	}
	wrote = written;
	return 0;
}

int keepOwner(int /*fd*/, const Info & /*source*/)
{
	return ENOTSUP;
}

int keepMode(int /*fd*/, const Info & /*source*/, bool /*setId*/)
{
	return 0;
}

int keepTimes(int fd, const Info &source)
{
	const FILETIME accessed = fileTime(source.accessed.seconds);
	const FILETIME modified = fileTime(source.modified.seconds);
	return SetFileTime(handleOf(fd), nullptr, &accessed, &modified) != 0
		       ? 0
		       : errnoOf(GetLastError());
}

int syncFile(int fd)
{
	return FlushFileBuffers(handleOf(fd)) != 0 ? 0 : errnoOf(GetLastError());
}

int syncFolder(int /*fd*/)
{
	return 0;
}

namespace {

// Held for the life of the process.
HANDLE lockHandle = INVALID_HANDLE_VALUE;

} // namespace

// The folder opened again for writing, shared with no other writer: a
// second run's like opening fails, while its files stay free to all.
int lockFolder(int fd)
{
	HANDLE handle = nullptr;
	const NTSTATUS status =
		openRelative(handleOf(fd), L"", FILE_WRITE_DATA, FILE_OPEN, FILE_DIRECTORY_FILE,
			     handle, FILE_SHARE_READ | FILE_SHARE_DELETE);
	if (static_cast<unsigned long>(status) == 0xC0000043UL) { // STATUS_SHARING_VIOLATION
		return EWOULDBLOCK;
	}
	if (!NT_SUCCESS(status)) {
		return errnoOfStatus(status);
	}
	lockHandle = handle;
	return 0;
}

int lockFolderWaiting(int /*fd*/)
{
	return ENOSYS;
}

int unlockFolder(int /*fd*/)
{
	return ENOSYS;
}

bool mayChown()
{
	return false;
}

unsigned long processId()
{
	return GetCurrentProcessId();
}

void raiseOpenFileLimit()
{
}

// Windows has no such limit, but the C runtime holds at most 2,048
// descriptors; the folders, the archives and the sorter share those.
std::size_t openFileLimit()
{
	return 2048;
}

std::uint32_t userId()
{
	return 0;
}

unsigned processors()
{
	const DWORD count = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
	return count > 0 ? count : 1;
}

bool isTerminal(int fd)
{
	const HANDLE handle = GetStdHandle(fd == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
	DWORD mode = 0;
	if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
	    GetConsoleMode(handle, &mode) == 0) {
		return false;
	}
	SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
	return true;
}

// The console's window, not its buffer, which is wider than what shows.
std::size_t terminalColumns(int fd)
{
	const HANDLE handle = GetStdHandle(fd == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
	CONSOLE_SCREEN_BUFFER_INFO info{};
	if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
	    GetConsoleScreenBufferInfo(handle, &info) == 0 ||
	    info.srWindow.Right < info.srWindow.Left) {
		return 0;
	}
	return static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left) + 1;
}

namespace {

void (*stopHandler)(int) = nullptr;
LONG stopRequests = 0;

// On the console's own thread: the first request lets the run finish the
// image in hand, a second one ends it as the system would have. Closing the
// console ends the process once this returns, so the run stops at once.
BOOL WINAPI onConsoleEvent(DWORD event)
{
	switch (event) {
	case CTRL_C_EVENT:
	case CTRL_BREAK_EVENT:
	case CTRL_CLOSE_EVENT:
		if (InterlockedIncrement(&stopRequests) > 1) {
			return FALSE;
		}
		stopHandler(event == CTRL_BREAK_EVENT ? SIGBREAK : SIGINT);
		return TRUE;
	default:
		return FALSE;
	}
}

} // namespace

void onStopRequest(void (*stop)(int))
{
	stopHandler = stop;
	SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void prepareOutput()
{
	// The names are UTF-8, as the program's code page is.
	SetConsoleOutputCP(CP_UTF8);
}

void readNamesInUtf8()
{
}

namespace {

// Whether the bytes are UTF-8: no stray continuation, no overlong or
// surrogate form, nothing past U+10FFFF.
bool isUtf8(const char *text)
{
	const auto *p = reinterpret_cast<const unsigned char *>(text);
	while (*p != 0) {
		const unsigned char c = *p++;
		int more = 0;
		std::uint32_t code = 0;
		if (c < 0x80) {
			continue;
		}
		if (c >= 0xC2 && c <= 0xDF) {
			more = 1;
			code = c & 0x1FU;
		} else if (c >= 0xE0 && c <= 0xEF) {
			more = 2;
			code = c & 0x0FU;
		} else if (c >= 0xF0 && c <= 0xF4) {
			more = 3;
			code = c & 0x07U;
		} else {
			return false;
		}
		for (int i = 0; i < more; ++i, ++p) {
			if ((*p & 0xC0U) != 0x80U) {
				return false;
			}
			code = code << 6U | (*p & 0x3FU);
		}
		if ((more == 2 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
		    (more == 3 && (code < 0x10000 || code > 0x10FFFF))) {
			return false;
		}
	}
	return true;
}

// libarchive 3.7.4 on Windows gives no name in the process's code page for
// a member named outside ASCII in UTF-8 or UTF-16 (a zip's flagged names, a
// 7z's), or gives it byte by byte as Latin-1 where it could; its UTF-16
// name is always there. A name kept as bytes (a tar's, a zip's unflagged
// one) is taken as its bytes where they are UTF-8, as on other systems.
const char *utf8Of(const char *bytes, const wchar_t *name, std::string &kept)
{
	if (bytes != nullptr && isUtf8(bytes)) {
		return bytes;
	}
	if (name == nullptr) {
		return nullptr;
	}
	kept = narrow(name, std::wcslen(name));
	return kept.c_str();
}

// A thread's own string, never destroyed: MinGW's emulated thread-local
// storage may free a thread's block before libstdc++ runs the destructors
// of its thread_local objects, so that a thread_local std::string is
// destroyed from freed memory as the thread ends, and now and then the
// process faults there. A pointer has nothing to destroy; the string is
// left to the process's end, one for each thread that reads an archive.
std::string &threadString(std::string *&kept)
{
	if (kept == nullptr) {
		kept = new std::string; // NOLINT(cppcoreguidelines-owning-memory): see above
	}
	return *kept;
}

} // namespace

const char *memberName(archive_entry *entry)
{
	thread_local std::string *kept = nullptr;
	return utf8Of(archive_entry_pathname(entry), archive_entry_pathname_w(entry),
		      threadString(kept));
}

const char *linkTarget(archive_entry *entry)
{
	thread_local std::string *kept = nullptr;
	return utf8Of(archive_entry_hardlink(entry), archive_entry_hardlink_w(entry),
		      threadString(kept));
}

} // namespace scan::sys
