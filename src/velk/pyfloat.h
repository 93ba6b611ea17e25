// Python's float() of a text, for numbers that users, settings files and the
// broker's free-text fields hand us as text.
#pragma once

#include <optional>
#include <string_view>

namespace velk {

// The number a text stands for, read as Python's float() reads it: blanks
// around it; an optional sign; digits with an optional fraction and exponent,
// where single "_" may stand between two digits; or "inf", "infinity" and
// "nan" in any letter case. A value beyond the double range is an infinity
// (or zero when too small), as in Python. Anything else, including
// hexadecimal forms and the empty text, is no number. Only ASCII digits and
// blanks count: Python also reads other scripts' digits and Unicode blanks.
std::optional<double> readPyFloat(std::string_view text);

// readPyFloat, failing with ValueError "could not convert string to float: "
// and the text's repr, as Python does.
double pyFloat(std::string_view text);

}  // namespace velk
