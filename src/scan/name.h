// The naming stage, with --dat: between judging and placing, each image
// whose sums are known is given the DATs' entries it matches.
#pragma once

#include "dat.h"
#include "scan.h"

#include <string>
#include <vector>

namespace scan {

// Attaches to the task (a loose image) or to each of its members judged
// the entries that their sums match; an image is renamed where its own
// name (a loose file's last name, a member's last name inside its archive)
// is not the entry's ROM name, byte for byte.
void name(Task &task, const DatIndex &index);

// The DATs given, read in their order. Where one cannot be read, or holds
// no ROM entry, nothing is indexed and error says why, as
// "FILE:LINE: reason" ("FILE: reason" where no line is to blame).
DatIndex readDats(const std::vector<std::string> &files, std::string &error);

// What a DAT is called in the records: its header's name, or, with none,
// the last name of its file.
std::string datLabel(const Dat &dat, const std::string &file);

} // namespace scan
