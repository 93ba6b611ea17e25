// The text of a caught failure, for the log lines that report it.
#pragma once

#include <exception>
#include <string>

namespace app {

// what() of a standard exception; `unknown` for anything else.
inline std::string failureText(const std::exception_ptr& e, const char* unknown = "") {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return unknown;
  }
}

}  // namespace app
