/*
 * Tallies a run's results: single events go to independent atomics, while the per-DAT figures sit
 * behind one mutex. For each DAT, datsGiven builds a table from entry to game and a verdict slot
 * for each game, and has to come before named, which uses them to count a game once, at its first
 * match. tally copies everything into a plain Tally, from which anyFailure decides.
 */
#include "counts.h"
#include "dat.h"

#include <unordered_map>

namespace scan {
namespace {

// Each counter stands alone and publishes no other data, so relaxed additions lose nothing; a
// reader may see one counter ahead of another.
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

void Counts::datsGiven(const DatIndex &index)
{
	const std::lock_guard<std::mutex> lock(datLock_);
	// Serves named as the sign that DATs were given; nothing is read through it later.
	index_ = &index;
	for (const Dat &dat : index.dats()) {
		DatTally counted;
		counted.name = dat.name;
		std::unordered_map<std::string, std::size_t> games;
		std::vector<std::size_t> gameOf;
		std::vector<bool> matchable;
		for (const DatEntry &e : dat.entries) {
			// A new game's number is the count of games before it, and a known name keeps its own:
			// entries of games g, h, g get 0, 1, 0.
			const auto [at, added] = games.emplace(e.game, games.size());
			gameOf.push_back(at->second);
			if (added) {
				matchable.push_back(false);
			}
			// An entry with no sum is matched by no image: its game
			// alone could never be found.
			if (e.hasCrc32 || !e.sha1.empty()) {
				matchable[at->second] = true;
			}
		}
		for (const bool m : matchable) {
			counted.games += m ? 1 : 0;
		}
		// dats_, gameOf_ and games_ grow together, so that one DAT number indexes all three.
		dats_.push_back(counted);
		gameOf_.push_back(std::move(gameOf));
		games_.emplace_back(games.size(), Outcome::Failed);
	}
}

void Counts::named(const std::vector<Named> &named, Outcome outcome)
{
	const std::lock_guard<std::mutex> lock(datLock_);
	if (index_ == nullptr) {
		return;
	}
	if (named.empty()) {
		++unnamed_;
		return;
	}
	for (const Named &n : named) {
		Outcome &game = games_[n.ref.dat][gameOf_[n.ref.dat][n.ref.entry]];
		// A game of several ROMs, or one matched by several images, adds to found once, and later
		// verdicts do not change the split.
		if (game != Outcome::Failed) {
			continue;
		}
		game = outcome;
		DatTally &counted = dats_[n.ref.dat];
		++counted.found;
		++(outcome == Outcome::Gbdk ? counted.gbdk : counted.asms);
	}
}

Tally Counts::tally() const
{
	Tally t;
	{
		// The lock keeps the DAT figures consistent with each other; the atomics are loaded after
		// it and may be slightly newer.
		const std::lock_guard<std::mutex> lock(datLock_);
		t.dats = dats_;
		t.unnamed = unnamed_;
	}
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
