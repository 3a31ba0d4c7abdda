/*
 * Lists folders either at once in the calling thread or ahead of time in worker threads fed from a
 * queue. ask queues a request, a worker fills in its listing, and the caller ends it with one take
 * or one drop. mutex_ guards the queue and each request's result, but is let go while a folder is
 * read. Until slow_ is set, by the constructor or by a timed read that took long, ask returns
 * null.
 */
#include "read_ahead.h"
#include "budget.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace scan {

namespace {

using sys::Entry;

int openFolder(int at, const std::string &name, bool follow, sys::Fd &folder)
{
	const unsigned how = sys::AsFolder | (follow ? sys::Follow : 0U);
	return at == ByPath ? sys::openPath(name, how, folder) : sys::openAt(at, name, how, folder);
}

// Reads the folder open on fd, which it takes.
Listing list(sys::Fd folder)
{
	Listing l;
	l.self = std::make_shared<const Folder>(std::move(folder));
	const int fd = l.self->fd();
	sys::Info info;
	l.statError = sys::infoOf(fd, info);
	if (l.statError != 0) {
		return l;
	}
	l.identity = info.identity;
	l.readError = sys::listFolder(fd, l.entries);
	// Byte order, whatever the locale.
	std::sort(l.entries.begin(), l.entries.end(),
		  [](const Entry &a, const Entry &b) { return a.name < b.name; });
	return l;
}

} // namespace

Listing list(int at, const std::string &name, bool follow)
{
	sys::Fd folder;
	if (const int error = openFolder(at, name, follow, folder); error != 0) {
		Listing l;
		l.openError = error;
		return l;
	}
	return list(std::move(folder));
}

ReadAhead::ReadAhead(unsigned threads, bool slow)
    : limit_(budget::readAhead(sys::openFileLimit())), wanted_(threads), slow_(slow)
{
}

ReadAhead::~ReadAhead()
{
	{
		// Set under the lock, so that a worker between its test and its sleep cannot miss the
		// wake-up.
		const std::lock_guard<std::mutex> lock(mutex_);
		closed_ = true;
		queue_.clear();
	}
	work_.notify_all();
	for (std::thread &t : threads_) {
		t.join();
	}
}

ReadAhead::RequestRef ReadAhead::ask(const FolderRef &parent, const std::string &name, bool follow)
{
	const std::lock_guard<std::mutex> lock(mutex_);
	if (!started_) {
		started_ = true;
		try {
			for (unsigned i = 0; i < wanted_; ++i) {
				threads_.emplace_back([this] { work(); });
			}
		} catch (const std::system_error &) {
			// Those that started read ahead; without any, the walk
			// reads every folder itself, as it would anyway.
		}
	}
	// pending_ counts a request from here until take or drop, not only while it is queued: at a
	// limit of 8, eight listings read but not taken still give null.
	if (threads_.empty() || pending_ >= limit_ || !slow_.load(std::memory_order_relaxed)) {
		return nullptr;
	}
	auto request = std::make_shared<Request>();
	request->parent = parent;
	request->name = name;
	request->follow = follow;
	queue_.push_back(request);
	++pending_;
	work_.notify_one();
	return request;
}

Listing ReadAhead::timed(int at, const std::string &name, bool follow)
{
	const auto started = std::chrono::steady_clock::now();
	Listing listing = list(at, name, follow);
	if (std::chrono::steady_clock::now() - started > budget::Slow) {
		slow_.store(true, std::memory_order_relaxed);
	}
	return listing;
}

// Moves the listing out, so a request can be taken only once.
Listing ReadAhead::take(const RequestRef &request)
{
	std::unique_lock<std::mutex> lock(mutex_);
	done_.wait(lock, [&] { return request->done; });
	--pending_;
	return std::move(request->listing);
}

// A request still queued is never read; one a worker already holds is read to its end, and its
// folder closes with the last reference.
void ReadAhead::drop(const RequestRef &request)
{
	const std::lock_guard<std::mutex> lock(mutex_);
	--pending_;
	const auto at = std::find(queue_.begin(), queue_.end(), request);
	if (at != queue_.end()) {
		queue_.erase(at);
	}
}

void ReadAhead::work()
{
	std::unique_lock<std::mutex> lock(mutex_);
	for (;;) {
		work_.wait(lock, [this] { return closed_ || !queue_.empty(); });
		if (closed_) {
			return;
		}
		const RequestRef request = queue_.front();
		queue_.pop_front();
		lock.unlock();
		Listing listing = list(request->parent->fd(), request->name, request->follow);
		lock.lock();
		request->listing = std::move(listing);
		request->done = true;
		done_.notify_all();
	}
}

} // namespace scan
