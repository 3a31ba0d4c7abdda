// romtell: tell a GBDK-built Game Boy image from any other by bytes 16..31.
#pragma once

#include <cstdio>

namespace romtell {

// The exit statuses are the machine-readable verdict; scripts depend on
// these exact numbers.
enum Status : int {
	Gbdk = 0,
	Asm = 1,
	Error = 2,
};

// Classifies the one image named in argv[1], writes exactly one line to out
// and returns the status. argv follows main's conventions.
int classify(int argc, const char *const *argv, std::FILE *out);

} // namespace romtell
