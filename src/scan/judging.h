// The judging's stages, as judge() hands a task to them: the file is open
// already, and each closes nothing.
#pragma once

#include "scan.h"

namespace scan {

// A loose image on fd: a file or a block device from byte 16, a FIFO or a
// character device (Kind::Stream) through its first 32 bytes.
void judgeLoose(Task &task, const Options &options, int fd);

// Each member of the archive on fd.
void judgeArchiveFile(Task &task, const Options &options, int fd);

// A seam for the tests: called with the archive's descriptor where a 7z
// archive's reading from its file failed and it is about to be read again
// into memory, so that a test can change the file there. Null in the
// program.
extern void (*betweenReadings)(int fd);

} // namespace scan
