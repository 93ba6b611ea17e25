// How the execute route reads its body: the `cmd` text of a JSON object, or
// the answer the request framework gives for a body it refuses.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "gateway/server.h"

namespace gateway {

// Nesting of arrays and objects deeper than this is refused as the framework's
// JSON reader refuses it (it runs out of recursion).
inline constexpr int kMaxBodyNesting = 960;

// The `cmd` text, or the refusal: 422 with the validation errors (no body,
// a content type that is not JSON, malformed JSON, not an object, `cmd`
// missing, null or not a JSON string: a number or a truth value is refused,
// never made into text), 400 when the bytes are not text in the encoding
// the body announces or the nesting is too deep.
std::variant<std::string, Reply> readExecuteBody(std::string_view body, const std::optional<std::string>& contentType);

}  // namespace gateway
