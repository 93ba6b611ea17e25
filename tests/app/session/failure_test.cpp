// The text a caught failure is logged with, among them the answers' memory
// bound refusing large work a trigger or a schedule ran: its words, not an
// empty error.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "app/session/failure.h"
#include "velk/memory_bound.h"

TEST(FailureText, EachFailureIsLoggedWithItsWords) {
  struct Case {
    std::exception_ptr failure;
    std::string text;
  };
  const Case cases[] = {
      {std::make_exception_ptr(std::runtime_error("Yahoo answered HTTP 500")), "Yahoo answered HTTP 500"},
      {std::make_exception_ptr(velk::InFlightBoundReached{}),
       "the service's memory bound of 256 MB for answers in flight is reached"},
      {std::make_exception_ptr(42), "unknown"},
  };
  for (const Case& c : cases) EXPECT_EQ(app::failureText(c.failure, "unknown"), c.text);
}
