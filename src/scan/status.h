// romtell-scan's exit statuses.
#pragma once

namespace scan::Status {

enum : int {
	AllJudged = 0,
	SomeFailed = 1,
	Usage = 2, // or standard output could not be written
};

} // namespace scan::Status
