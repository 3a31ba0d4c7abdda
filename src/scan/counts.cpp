#include "counts.h"

namespace scan {
namespace {

constexpr std::memory_order Relaxed = std::memory_order_relaxed;

} // namespace

void Counts::judged(Outcome outcome)
{
	(outcome == Outcome::Gbdk ? gbdk_ : asm_).fetch_add(1, Relaxed);
}

void Counts::failed(Of what)
{
	(what == Of::Image     ? failed_
	 : what == Of::Archive ? archivesFailed_
			       : foldersFailed_)
		.fetch_add(1, Relaxed);
}

void Counts::placed(bool inArchive)
{
	placed_.fetch_add(1, Relaxed);
	if (inArchive) {
		placedInArchives_.fetch_add(1, Relaxed);
	}
}

void Counts::already()
{
	already_.fetch_add(1, Relaxed);
}

void Counts::removed()
{
	foldersRemoved_.fetch_add(1, Relaxed);
}

void Counts::left(std::uint64_t images)
{
	left_.fetch_add(images, Relaxed);
}

void Counts::warned()
{
	warned_.fetch_add(1, Relaxed);
}

Tally Counts::tally() const
{
	Tally t;
	t.gbdk = gbdk_.load(Relaxed);
	t.asms = asm_.load(Relaxed);
	t.failed = failed_.load(Relaxed);
	t.placed = placed_.load(Relaxed);
	t.placedInArchives = placedInArchives_.load(Relaxed);
	t.left = left_.load(Relaxed);
	t.already = already_.load(Relaxed);
	t.foldersRemoved = foldersRemoved_.load(Relaxed);
	t.archivesFailed = archivesFailed_.load(Relaxed);
	t.foldersFailed = foldersFailed_.load(Relaxed);
	t.warned = warned_.load(Relaxed);
	return t;
}

bool Counts::anyFailure() const
{
	const Tally t = tally();
	return t.failed > 0 || t.left > 0 || t.archivesFailed > 0 || t.foldersFailed > 0 ||
	       t.warned > 0;
}

} // namespace scan
