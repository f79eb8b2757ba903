// One line of the host's JSON Lines trace, read back.
#pragma once

#include <map>
#include <string>

namespace testsupport {

// One trace event: its fields as text (strings unescaped to their bytes,
// numbers and booleans as written, arrays as the text between brackets).
using TraceEvent = std::map<std::string, std::string>;

// Throws std::runtime_error if the line is not one flat trace object.
TraceEvent ParseTraceLine(const std::string& line);

}  // namespace testsupport
