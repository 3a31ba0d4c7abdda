// Folders opened and read for the walk, by the walk itself or ahead of it by
// threads of their own.
#pragma once

#include "scan.h"
#include "system.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace scan {

using FolderRef = std::shared_ptr<const Folder>;

// A folder opened and read: its handle, what fstat said of it, and its
// entries in the byte order of their names; or the error that stopped it
// at each stage.
struct Listing {
	FolderRef self;
	int openError = 0;
	Identity identity;
	int statError = 0;
	std::vector<sys::Entry> entries;
	int readError = 0;
};

// A PATH given on the command line is opened by its path: no folder holds
// it.
constexpr int ByPath = -1;

// name in the folder open on at (or the path, at ByPath), opened as a folder
// and read.
Listing list(int at, const std::string &name, bool follow);

// Folders read ahead of the walk by threads of their own: on a share or a
// cold disk each request waits, and a walk that read one folder at a time
// would keep the judging threads waiting for work. The walk still takes
// each listing in its own order, so what it gives is the same.
class ReadAhead {
public:
	struct Request {
		FolderRef parent;
		std::string name;
		bool follow = false;
		bool done = false;
		Listing listing;
	};
	using RequestRef = std::shared_ptr<Request>;

	// With slow, folders are read ahead from the first, not only once one
	// has taken long to read.
	ReadAhead(unsigned threads, bool slow);
	~ReadAhead();
	ReadAhead(const ReadAhead &) = delete;
	ReadAhead &operator=(const ReadAhead &) = delete;

	// A folder to read for the walk; null where none is read ahead (too
	// many already, or no thread to read it), so the walk reads it itself.
	RequestRef ask(const FolderRef &parent, const std::string &name, bool follow);
	// Reads a folder, and learns from how long it took.
	Listing timed(int at, const std::string &name, bool follow);
	// The listing asked for, once read.
	Listing take(const RequestRef &request);
	// A request the walk no longer wants: its folder is closed with it.
	void drop(const RequestRef &request);

private:
	// Folders read ahead and not yet taken, each open.
	const std::size_t limit_;

	void work();

	const unsigned wanted_;
	// Whether a folder has taken long to read: on a warm cache reading one
	// costs less than handing it to another thread.
	std::atomic<bool> slow_{false};
	std::mutex mutex_;
	std::condition_variable work_;
	std::condition_variable done_;
	std::deque<RequestRef> queue_;
	std::vector<std::thread> threads_;
	std::size_t pending_ = 0;
	bool started_ = false;
	bool closed_ = false;
};

} // namespace scan
