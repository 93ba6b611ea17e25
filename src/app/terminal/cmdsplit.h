// Splitting one line of command text into its ";"-separated parts, with
// comments removed and double-quoted stretches kept whole.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace app {

// Parts in line order, each trimmed; quotes and backslashes stay in the parts
// for the dispatcher's own argument splitting. Never fails.
std::vector<std::string> split_commands(std::string_view text);

// Unicode white space (str.isspace) at the start of `s`: its byte length, or 0.
size_t whitespaceLength(std::string_view s);

// `s` without Unicode white space at either end.
std::string_view trimWhitespace(std::string_view s);

}  // namespace app
