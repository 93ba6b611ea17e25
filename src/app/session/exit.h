// The request to end the process with a status, raised from deep inside a
// run (the connect loop's "Goodbye", the entry program's refusals) and
// caught where the program returns.
#pragma once

#include <exception>
#include <stdexcept>

namespace app {

struct ExitRequest : std::runtime_error {
  explicit ExitRequest(int status) : std::runtime_error("exit requested"), status(status) {}
  int status;
};

// True when `e` holds an ExitRequest.
inline bool isExitRequest(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const ExitRequest&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace app
