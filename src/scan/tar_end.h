// Whether a tar was cut after its last member. libarchive takes a tar that
// ends where a header should come for a tar that ends, as some writers
// make them: so is one cut at a block boundary. A tar's writer ends it with
// a block of zeros, which libarchive consumes: where none followed the last
// member's data, the archive was cut. Told only the offsets of libarchive's
// reading in the tar's own bytes (after any filter), and the sizes its
// headers give, which may be anything.
#pragma once

#include <cstdint>

namespace scan {

class TarEnd {
public:
	// A member's header, read when the reading stood at consumed bytes;
	// sized where its data's size is known and no sparse map moves it.
	void header(std::int64_t consumed, bool sized, std::int64_t size);
	// At the end of the reading, consumed bytes in.
	[[nodiscard]] bool cut(std::int64_t consumed) const;

private:
	std::int64_t dataEnd_ = 0;
	// Once a member's data is not known to end anywhere, no end is.
	bool known_ = true;
};

} // namespace scan
