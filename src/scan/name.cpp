#include "name.h"

#include <utility>

namespace scan {
namespace {

// A member's name as the archive stores it may hold folders; the DAT names
// the file alone.
std::string lastName(const std::string &member)
{
	const std::size_t slash = member.rfind('/');
	return slash == std::string::npos ? member : member.substr(slash + 1);
}

std::vector<Named> named(const DatIndex &index, const Sums &sums, const std::string &own)
{
	std::vector<Named> out;
	for (const DatRef &ref : match(index, sums)) {
		out.push_back({ref, index.entry(ref).rom != own});
	}
	return out;
}

} // namespace

void name(Task &task, const DatIndex &index)
{
	if (task.kind == Kind::Archive) {
		for (Member &m : task.members) {
			if (m.outcome != Outcome::Failed && !m.name.empty()) {
				m.named = named(index, m.sums, lastName(m.name));
			}
		}
		return;
	}
	if (task.kind != Kind::Failure && task.outcome != Outcome::Failed) {
		task.named = named(index, task.sums, baseOf(task.path));
	}
}

std::string datLabel(const Dat &dat, const std::string &file)
{
	return dat.name.empty() ? baseOf(file) : dat.name;
}

DatIndex readDats(const std::vector<std::string> &files, std::string &error)
{
	std::vector<Dat> dats;
	for (const std::string &file : files) {
		DatRead read = readDatFile(file);
		if (const auto *e = std::get_if<DatError>(&read)) {
			error = file + (e->line > 0 ? ":" + std::to_string(e->line) : "") + ": " +
				e->reason;
			return {};
		}
		Dat dat = std::get<Dat>(std::move(read));
		dat.name = datLabel(dat, file);
		dats.push_back(std::move(dat));
	}
	error.clear();
	return DatIndex(std::move(dats));
}

} // namespace scan
