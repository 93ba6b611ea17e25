#include "velk/timer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/python_oracle.h"
#include "velk/log.h"

namespace {

namespace log = velk::log;
using velk::Timer;

// A clock the test moves by hand.
struct FakeClock {
  double now = 0;
  Timer::Clock fn() {
    return [this] { return now; };
  }
};

class TimerTest : public ::testing::Test {
 protected:
  struct Quiet {
    Quiet() { log::removeAll(); }  // only this test's capture sink
  } quiet;
  log::Capture cap{log::TRACE};
  FakeClock clock;
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (auto& r : cap.records()) out.push_back(r.level + "|" + r.message);
    return out;
  }
};

using Lines = std::vector<std::string>;

TEST_F(TimerTest, WorkedExample) {
  Timer t("Event Processor", 5, clock.fn());
  {
    auto block = t.enter();
    for (int i = 0; i < 12; ++i) {
      t.step();
      clock.now += 3;
    }
  }
  EXPECT_EQ(lines(), (Lines{"INFO|[Event Processor] Duration (5): 12.0000", "INFO|[Event Processor] Duration (10): 15.0000",
                            "INFO|[Event Processor] Duration (12): 9.0000", "INFO|[Event Processor] Duration: 36.0000"}));
}

TEST_F(TimerTest, StepCounts) {
  struct Case {
    int64_t every;
    int steps;
    Lines expected;
  };
  const Case cases[] = {
      {std::numeric_limits<int64_t>::max(), 0, {"INFO|[Completed!] Duration: 3.0000"}},
      {std::numeric_limits<int64_t>::max(), 2, {"INFO|[Completed!] Duration (2): 3.0000", "INFO|[Completed!] Duration: 3.0000"}},
      {1, 2,
       {"INFO|[Completed!] Duration (1): 1.5000", "INFO|[Completed!] Duration (2): 1.5000",
        "INFO|[Completed!] Duration (2): 0.0000", "INFO|[Completed!] Duration: 3.0000"}},
      // the final count is a multiple of every: one more short interval line
      {2, 2, {"INFO|[Completed!] Duration (2): 3.0000", "INFO|[Completed!] Duration (2): 0.0000",
              "INFO|[Completed!] Duration: 3.0000"}},
  };
  for (const auto& c : cases) {
    cap.clear();
    clock.now = 100;
    Timer t("Completed!", c.every, clock.fn());
    {
      auto block = t.enter();
      for (int i = 0; i < c.steps; ++i) {
        clock.now += 3.0 / c.steps;
        t.step();
      }
      if (c.steps == 0) clock.now += 3;
    }
    EXPECT_EQ(lines(), c.expected) << c.every << " " << c.steps;
  }
}

TEST_F(TimerTest, NamesAreWrittenVerbatim) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "INFO|Duration: 0.0000"},
      {"[quotes :: global] Restored quote state", "INFO|[[quotes :: global] Restored quote state] Duration: 0.0000"},
      {"{} {:x} {{", "INFO|[{} {:x} {{] Duration: 0.0000"},
  };
  for (const auto& [name, line] : cases) {
    cap.clear();
    Timer t(name, 1, clock.fn());
    { auto block = t.enter(); }
    EXPECT_EQ(lines(), Lines{line});
  }
}

TEST_F(TimerTest, LogWithoutStepsWritesNothingAndKeepsStart) {
  Timer t("x", 10, clock.fn());
  auto block = t.enter();
  clock.now = 5;
  t.log();
  EXPECT_TRUE(cap.records().empty());
  EXPECT_EQ(t.start, 0);
  EXPECT_EQ(t.interval, 5);
  t.step();
  const std::pair<Timer::Extra, std::string> extras[] = {
      {{}, "INFO|[x] Duration: 5.0000"},
      {Timer::Extra(int64_t{0}), "INFO|[x] Duration: 0.0000"},
      {Timer::Extra(int64_t{1234567}), "INFO|[x] Duration (1,234,567): 0.0000"},
      {Timer::Extra(2.5), "INFO|[x] Duration (2.5000): 0.0000"},
      {Timer::Extra(std::string("rows")), "INFO|[x] Duration (rows): 0.0000"},
      {Timer::Extra(std::string()), "INFO|[x] Duration: 0.0000"},
  };
  for (const auto& [extra, line] : extras) {
    cap.clear();
    t.log(extra);
    EXPECT_EQ(lines(), Lines{line});
  }
}

TEST_F(TimerTest, ErrorsPassThroughAfterTheLines) {
  Timer t("boom", 2, clock.fn());
  try {
    auto block = t.enter();
    t.step();
    clock.now = 1234.56789;
    throw std::runtime_error("inside");
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "inside");
  }
  EXPECT_EQ(lines(), (Lines{"INFO|[boom] Duration (1): 1,234.5679", "INFO|[boom] Duration: 1,234.5679"}));
}

TEST_F(TimerTest, EveryZeroFailsAfterCounting) {
  Timer t("z", 0, clock.fn());
  auto block = t.enter();
  EXPECT_THROW(t.step(), std::domain_error);
  EXPECT_EQ(t.count, 1);
  EXPECT_TRUE(cap.records().empty());
}

void timedHelper(Timer& t, velk::log::Location loc = velk::log::Location::current()) {
  auto block = t.enter(loc);
  t.step();
}

TEST_F(TimerTest, LinesAreAttributedToCallers) {
  Timer t("a", 1, clock.fn());
  timedHelper(t);
  const uint32_t line = __LINE__ - 1;
  ASSERT_EQ(cap.records().size(), 3u);
  EXPECT_EQ(cap.records()[0].function, "timedHelper");  // the step's caller
  EXPECT_EQ(cap.records()[1].line, line);               // lines of leaving: the helper's caller
  EXPECT_EQ(cap.records()[2].line, line);
  EXPECT_EQ(cap.records()[2].function, "TestBody");
}

TEST(TimerFormat, GroupedFixedMatchesPython) {
  std::mt19937_64 rng(7);
  std::vector<double> values = {0, 0.00005, 0.00015, 0.99995, 999.99995, 1234.56789, 1e6, 12345678.9, 1e15 + 0.3, -1.5, -1234.5};
  for (int i = 0; i < 400; ++i) values.push_back(std::ldexp(static_cast<double>(rng() >> 11), -static_cast<int>(rng() % 60)));
  std::vector<std::string> lines;
  for (double v : values) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    lines.push_back(buf);
  }
  const std::vector<std::string> expected =
      korvane::testing::runPythonSource("import sys\nfor l in sys.stdin: print('{:,.4f}'.format(float(l)))\n", lines);
  ASSERT_EQ(expected.size(), values.size());
  for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(velk::groupedFixed(values[i], 4), expected[i]) << values[i];
}

}  // namespace
