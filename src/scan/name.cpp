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

// Real sets list a ROM under a few games at most (a region's release, a
// compilation's); across several DATs, a few more.
constexpr std::size_t MaxSameRom = 64;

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
	DatIndex index(std::move(dats));
	// Each image carries the entries it matches: a DAT that lists one ROM
	// over and over would make every image of it carry them all.
	DatRef at;
	if (index.widest(at) > MaxSameRom) {
		error = files[at.dat] + ": more than " + std::to_string(MaxSameRom) +
			" ROMs of the same size and checksum, in this DAT and those before it";
		return {};
	}
	error.clear();
	return index;
}

} // namespace scan
