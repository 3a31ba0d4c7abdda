// What romtell-scan learns of a 7z archive from its header, beside
// libarchive: only how to read it, never a verdict.
#pragma once

namespace scan {

// Whether each file of the 7z archive on fd (a regular file, read at its
// own offsets) is compressed on its own: no folder of the archive holds
// more than one file. False where it is solid, and wherever the header is
// not understood to the end of what is needed: another coder for the
// header, an encrypted or damaged header, sizes past a sane bound.
bool sevenZipNotSolid(int fd);

} // namespace scan
