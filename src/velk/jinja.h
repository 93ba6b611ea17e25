// A small Jinja2 engine: the part of the template language that program
// templates use ({{ }}, {# #}, set in both forms, if/elif/else, for with the
// loop record, the string filter, +, ==, or, not, m.key and m.get(k, d), "-"
// white-space control), Jinja's scoping for set and for, and Jinja's list of
// the names a template reads without setting them. Values print as Python's
// str() prints them; a name without a value renders as empty text. Any other
// construct is a syntax error that names it.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

#include "velk/value.h"

namespace velk::jinja {

// Text that is not a template of the subset (Jinja's TemplateSyntaxError).
struct SyntaxError : std::runtime_error {
  SyntaxError(const std::string& message, int line_) : std::runtime_error(message), line(line_) {}
  int line;  // counted from 1
};

// A failure while rendering. `pyType` is the error Jinja would raise there:
// "UndefinedError" (a name or attribute without a value used in an operation),
// "TypeError" (an operation Python refuses), "OverflowError", or
// "TemplateRuntimeError" (output, a value or the work of a render past its limit).
struct RenderError : std::runtime_error {
  RenderError(std::string type, const std::string& message)
      : std::runtime_error(message), pyType(std::move(type)) {}
  std::string pyType;
};

// Output (and any one text built while rendering) may not grow past this.
inline constexpr size_t kMaxOutput = 4u << 20;
// Loop passes of one render, and bytes of text built by one render (the
// output, set blocks and joined texts together), past which it fails.
inline constexpr size_t kMaxLoopPasses = 1000000;
inline constexpr size_t kMaxBuilt = 16 * kMaxOutput;
// Blocks and brackets nested deeper than this are a syntax error.
inline constexpr int kMaxNesting = 200;

struct TemplateImpl;

// A parsed template; cheap to copy, immutable, shareable.
class Template {
 public:
  // Parses `source` (newlines normalised, one final line break dropped, as
  // Jinja's defaults do). Throws SyntaxError.
  static Template compile(std::string_view source);

  // The names the template reads that neither a set nor a loop of the
  // template gives a value first (jinja2.meta.find_undeclared_variables).
  const std::set<std::string>& undeclared() const;

  // Renders with `vars` as the template's top-level names. Throws RenderError.
  std::string render(const Map& vars) const;

 private:
  std::shared_ptr<const TemplateImpl> impl_;
};

// Looks a Unicode character up by its name for "\N{name}"; none when unknown.
using CharNameLookup = std::function<std::optional<char32_t>(std::string_view)>;

// Python's "unicode_escape" decoding of ASCII escapes in `s` (\\ \' \" \a \b \f
// \n \r \t \v, octal, \xXX, \uXXXX, \UXXXXXXXX, \N{name}); other characters,
// and a backslash before anything else, stay as written (UTF-8 kept as is).
// A malformed escape throws ValueTypeError("UnicodeDecodeError") with
// Python's message. Without a lookup every \N{...} counts as unknown.
std::string decodeUnicodeEscape(std::string_view s, const CharNameLookup& byName = {});

}  // namespace velk::jinja
