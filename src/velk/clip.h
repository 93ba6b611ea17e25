// A trader's own text cut short where it is only echoed (a log line, a
// refusal): its first bytes, cut where a character starts, and the length
// of what was left out, so one request cannot multiply itself in the logs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velk {

// The most bytes of a trader's text a log line keeps.
inline constexpr size_t kLogTextBytes = 4096;

// The most bytes of one record's message the run logs keep, whatever it
// carries (a result, a table, a text no line cut): room for a real table,
// never MBs per line.
inline constexpr size_t kLogRecordBytes = size_t{64} << 10;

// `text` itself when it holds at most `most` bytes; else its first bytes up to
// `most` (never splitting a UTF-8 character) followed by
// "... (N more bytes)".
std::string clipped(std::string_view text, size_t most = kLogTextBytes);

// Where a cut of `text` at no more than `most` bytes falls so that no UTF-8
// character is split.
size_t clipPoint(std::string_view text, size_t most);

}  // namespace velk
