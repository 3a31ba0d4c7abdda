#include "plan.h"
#include "system.h"

#include <cstring>

namespace scan {
namespace {

Plan leave(Plan::Why why, std::size_t images = 0)
{
	Plan p;
	p.action = Plan::Action::Leave;
	p.why = why;
	p.images = images;
	return p;
}

// The image's path under the PATH it was found in; an image given itself as
// a PATH goes by its name alone.
std::string relativeTo(const Task &task, const Options &options)
{
	const std::string &top = options.paths[task.root];
	if (task.path == top) {
		return task.name;
	}
	std::string relative = task.path.substr(top.size());
	while (!relative.empty() && relative.front() == '/') {
		relative.erase(0, 1);
	}
	return relative;
}

Plan put(const Task &task, const Options &options, Outcome outcome, bool whole)
{
	Plan p;
	p.action = options.sort == Sort::Move ? Plan::Action::Move : Plan::Action::Copy;
	p.whole = whole;
	p.verdict = outcome == Outcome::Gbdk ? "GBDK" : "ASM";
	p.name = task.name;
	const std::string relative = relativeTo(task, options);
	p.destination = withoutTrailingSlashes(options.sortTo) + "/" + p.verdict + "/" + relative;
	for (std::size_t start = 0;;) {
		const std::size_t slash = relative.find('/', start);
		if (slash == std::string::npos) {
			break;
		}
		p.folders.push_back(relative.substr(start, slash - start));
		start = slash + 1;
	}
	// Every step of a move or copy makes sure of the file by its identity.
	if (!task.identity.known()) {
		p.action = Plan::Action::Fail;
		p.why = Plan::Why::Unknown;
	}
	return p;
}

// An archive of one image goes whole, by that image's verdict; one of
// none or several, or one that could not be read whole, stays.
Plan archive(const Task &task, const Options &options)
{
	const auto [images, broken] = held(task);
	if (broken) {
		return leave(Plan::Why::Broken);
	}
	if (images > 1) {
		return leave(Plan::Why::Several, images);
	}
	if (images == 0) {
		return leave(Plan::Why::NoImage);
	}
	const Member &only = task.members.front();
	if (only.outcome == Outcome::Failed) {
		return leave(Plan::Why::Unjudged);
	}
	if (!wanted(options, only.outcome)) {
		return leave(Plan::Why::Unwanted);
	}
	return put(task, options, only.outcome, true);
}

} // namespace

std::string withoutTrailingSlashes(std::string path)
{
	while (path.size() > 1 && std::strchr(sys::Separators, path.back()) != nullptr) {
		path.pop_back();
	}
	return path;
}

Plan plan(const Task &task, const Options &options)
{
	if (options.sort == Sort::None) {
		return {};
	}
	if (task.kind == Kind::Archive) {
		return archive(task, options);
	}
	if (task.kind != Kind::Image) {
		return {};
	}
	if (task.outcome == Outcome::Failed) {
		return leave(Plan::Why::Unjudged);
	}
	if (!wanted(options, task.outcome)) {
		return leave(Plan::Why::Unwanted);
	}
	return put(task, options, task.outcome, false);
}

std::string Plan::reason() const
{
	switch (why) {
	case Why::Nothing:
	case Why::Unjudged:
	case Why::Unwanted:
		return "";
	case Why::NoImage:
		return "no image inside";
	case Why::Several:
		return std::to_string(images) + " images inside";
	case Why::Broken:
		return "the archive could not be read whole";
	case Why::Unknown:
		return "cannot tell which file was judged";
	}
	return "";
}

// An image left unjudged or unwanted has nothing said of it by sorting: its
// failure, or its verdict's absence from the output, says it all. An
// archive that could not be read whole has said so by its failure.
Placement Plan::placement() const
{
	Placement placed;
	placed.destination = destination;
	placed.whole = whole;
	placed.reason = reason();
	switch (action) {
	case Action::None:
	case Action::Move:
	case Action::Copy:
		break;
	case Action::Leave:
		if (why != Why::Unjudged && why != Why::Unwanted) {
			placed.result = Placement::Result::Left;
			placed.silent = why == Why::Broken;
		}
		break;
	case Action::Fail:
		placed.result = Placement::Result::Failed;
		break;
	}
	return placed;
}

} // namespace scan
