// The text of a caught failure, for the log lines that report it.
#pragma once

#include <boost/system/system_error.hpp>

#include <exception>
#include <string>

#include "velk/memory_bound.h"

namespace app {

// what() of a standard exception (a system error: its category and text);
// the words of the answers' memory bound for large work it refused;
// `unknown` for anything else.
inline std::string failureText(const std::exception_ptr& e, const char* unknown = "") {
  try {
    std::rethrow_exception(e);
  } catch (const boost::system::system_error& x) {
    // The category and text, without the library's source location.
    return std::string(x.code().category().name()) + ": " + x.code().message();
  } catch (const std::exception& x) {
    return x.what();
  } catch (const velk::InFlightBoundReached&) {
    return velk::inFlightBoundText();
  } catch (...) {
    return unknown;
  }
}

}  // namespace app
