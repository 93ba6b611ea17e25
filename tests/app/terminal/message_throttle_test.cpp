#include "app/terminal/message_throttle.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A handler on a hand-driven clock that records every written line.
struct Throttle {
  double now = 1'700'000'000.0;
  std::vector<std::string> lines;
  app::DuplicateMessageHandler handler;

  explicit Throttle(double report = 30.0, std::optional<double> expiry = std::nullopt)
      : handler(report, expiry, [this] { return now; }) {}

  bool see(const std::string& msg, std::optional<std::string> key = std::nullopt) {
    return handler.handle_message(msg, key, [this](const std::string& l) { lines.push_back(l); });
  }
  bool hear(const std::string& source, const std::string& msg) {
    return handler.handle_from(source, msg, [this](const std::string& l) { lines.push_back(l); });
  }
};

std::string localClock(double t) {
  std::time_t s = static_cast<std::time_t>(t);
  std::tm tm{};
  localtime_r(&s, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%H:%M:%S", &tm);
  return buf;
}

TEST(DuplicateMessages, DefaultsDeriveExpiry) {
  app::DuplicateMessageHandler h;
  EXPECT_EQ(h.report_interval, 30.0);
  EXPECT_EQ(h.cache_expiry_interval, 60.0);
  app::DuplicateMessageHandler explicitZero(30.0, 0.0);
  EXPECT_EQ(explicitZero.cache_expiry_interval, 0.0);
}

TEST(DuplicateMessages, OneMessagePerSecondForAMinute) {
  Throttle t;
  const double start = t.now;
  std::vector<std::pair<int, std::string>> written;
  for (int s = 0; s <= 60; ++s) {
    t.now = start + s;
    size_t before = t.lines.size();
    bool wrote = t.see("err 200");
    EXPECT_EQ(wrote, t.lines.size() > before) << s;
    if (wrote) written.emplace_back(s, t.lines.back());
  }
  const std::string since = localClock(start);
  ASSERT_EQ(written.size(), 3u);
  EXPECT_EQ(written[0], std::make_pair(0, std::string("err 200")));
  EXPECT_EQ(written[1], std::make_pair(30, "err 200 (repeated 31 times since " + since + ")"));
  EXPECT_EQ(written[2], std::make_pair(60, "err 200 (repeated 30 times since " + since + ")"));
  EXPECT_EQ(t.handler.registry().at("err 200").count, 0);
}

TEST(DuplicateMessages, RepeatIntervals) {
  struct Case {
    double gap;
    int repeats;
    std::vector<std::string> expect;  // after the first line
  };
  Throttle probe;
  const std::string since = localClock(probe.now);
  const Case cases[] = {
      // Every 45 s: a summary each time, 2 then 1.
      {45, 3, {"m (repeated 2 times since " + since + ")", "m (repeated 1 times since " + since + ")",
               "m (repeated 1 times since " + since + ")"}},
      // Every 60 s: the record is stale each time and the message is new.
      {60, 2, {"m", "m"}},
      // Exactly the report interval is inclusive.
      {30, 1, {"m (repeated 2 times since " + since + ")"}},
      {29.9, 1, {}},
  };
  for (const Case& c : cases) {
    Throttle t;
    EXPECT_TRUE(t.see("m"));
    for (int i = 0; i < c.repeats; ++i) {
      t.now += c.gap;
      t.see("m");
    }
    t.lines.erase(t.lines.begin());
    EXPECT_EQ(t.lines, c.expect) << "gap " << c.gap;
  }
}

TEST(DuplicateMessages, StaleRecordStartsAfreshWithNewClockTime) {
  Throttle t;
  t.see("m");
  t.now += 10;
  t.see("m");
  t.now += 60;  // exactly the expiry after the previous sighting
  EXPECT_TRUE(t.see("m"));
  EXPECT_EQ(t.lines.back(), "m");
  EXPECT_EQ(t.handler.registry().at("m").first_seen, t.now);
}

TEST(DuplicateMessages, ZeroExpirySuppressesNothing) {
  Throttle t(30.0, 0.0);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(t.see("m"));
  EXPECT_EQ(t.lines, (std::vector<std::string>{"m", "m", "m"}));
}

TEST(DuplicateMessages, SharedKeyAndEmptyKey) {
  Throttle t;
  EXPECT_TRUE(t.see("first", "k"));
  EXPECT_FALSE(t.see("second", "k"));
  t.now += 30;
  EXPECT_TRUE(t.see("third", "k"));
  EXPECT_EQ(t.lines.back().rfind("third (repeated 3 times since ", 0), 0u);
  // An empty key is a key of its own, not the message.
  EXPECT_TRUE(t.see("third", ""));
  EXPECT_EQ(t.handler.registry().count(""), 1u);
}

TEST(DuplicateMessages, Clear) {
  Throttle t;
  t.see("a");
  t.see("b");
  t.handler.clear("not tracked");
  EXPECT_EQ(t.handler.registry().size(), 2u);
  t.handler.clear("a");
  EXPECT_TRUE(t.see("a"));
  EXPECT_FALSE(t.see("b"));
  t.handler.clear();
  EXPECT_TRUE(t.see("b"));
}

TEST(DuplicateMessages, FailingLogFunctionKeepsState) {
  Throttle t;
  auto boom = [](const std::string&) { throw std::runtime_error("sink down"); };
  EXPECT_THROW(t.handler.handle_message("m", std::nullopt, boom), std::runtime_error);
  // The record exists, so the next sighting is a repeat.
  EXPECT_FALSE(t.see("m"));
  t.now += 30;
  EXPECT_THROW(t.handler.handle_message("m", std::nullopt, boom), std::runtime_error);
  // The failed summary did not reset the counter: the next try carries more.
  EXPECT_TRUE(t.see("m"));
  EXPECT_NE(t.lines.back().find("(repeated 4 times"), std::string::npos);
}

// A source heard every second: its first message, then once a minute the
// count since the line before; a new message, a cleared source and a stale
// record are written at once; a message it said lately is counted again, not
// written; other sources are apart.
TEST(DuplicateMessages, ASourceIsSummedUpOncePerIntervalAndSaysAnewAtOnce) {
  Throttle t(60.0);
  const double start = t.now;
  std::vector<std::pair<int, std::string>> written;
  auto at = [&](int s, const std::string& source, const std::string& msg) {
    t.now = start + s;
    if (t.hear(source, msg)) written.emplace_back(s, t.lines.back());
  };
  for (int s = 0; s <= 130; ++s) at(s, "k 1", "failed: a");
  at(131, "k 1", "failed: b");  // another error
  at(132, "k 1", "failed: b");
  at(133, "k 1", "failed: a");  // and back: counted with its record
  at(133, "k 2", "failed: a");  // another source
  t.handler.clear("k 1");       // its check passed
  at(134, "k 1", "failed: a");
  at(135, "k 1", "failed: a");
  at(300, "k 1", "failed: a");  // stale after twice the interval
  const std::vector<std::pair<int, std::string>> want = {
      {0, "failed: a"},
      {60, "failed: a (repeated 60 times since " + localClock(start) + ")"},
      {120, "failed: a (repeated 60 times since " + localClock(start + 60) + ")"},
      {131, "failed: b"},
      {133, "failed: a"},
      {134, "failed: a"},
      {300, "failed: a"},
  };
  EXPECT_EQ(written, want);
  // Plain messages keep their own keys beside the sources.
  EXPECT_TRUE(t.see("failed: a"));
}

// A source that says several messages by turns, heard every second: each
// message is written once, then summed up once a minute, as long as the
// source says at most four; a fifth forgets the message heard longest ago,
// which is new when it comes back. A message not heard for two minutes is
// new again.
TEST(DuplicateMessages, ASourceRemembersItsLastFourMessages) {
  struct Case {
    std::string name;
    std::vector<std::string> turns;  // what the source says each second, in turn ("" says nothing)
    int seconds;
    std::map<std::string, size_t> linesEach;
  };
  std::vector<std::string> seldom(121);  // once every 121 s
  seldom[0] = "a";
  const Case cases[] = {
      {"two errors and passes", {"a", "", "b", ""}, 124, {{"a", 3}, {"b", 3}}},
      {"two errors back to back", {"a", "b"}, 124, {{"a", 3}, {"b", 3}}},
      {"four errors", {"a", "b", "c", "d"}, 124, {{"a", 3}, {"b", 3}, {"c", 3}, {"d", 3}}},
      // Five by turns: each forgets the next before it comes round.
      {"five errors", {"a", "b", "c", "d", "e"}, 10, {{"a", 2}, {"b", 2}, {"c", 2}, {"d", 2}, {"e", 2}}},
      // Every 121 s: each sighting is stale.
      {"seldom", seldom, 243, {{"a", 3}}},
  };
  for (const Case& c : cases) {
    Throttle t(60.0);
    std::map<std::string, size_t> lines;
    for (int s = 0; s < c.seconds; ++s) {
      const std::string& said = c.turns[static_cast<size_t>(s) % c.turns.size()];
      if (!said.empty() && t.hear("k", said)) ++lines[said];
      t.now += 1;
    }
    EXPECT_EQ(lines, c.linesEach) << c.name;
    EXPECT_LE(t.handler.sources().at("k").size(), app::DuplicateMessageHandler::kMessagesPerSource) << c.name;
  }
  // The one heard longest ago goes, not the one made first.
  Throttle t(60.0);
  for (const std::string m : {"a", "b", "c", "d", "a", "e"}) {
    t.hear("k", m);
    t.now += 1;
  }
  EXPECT_FALSE(t.hear("k", "a"));
  EXPECT_TRUE(t.hear("k", "b"));
  t.now += 121;
  EXPECT_TRUE(t.hear("k", "a"));  // stale
  EXPECT_EQ(t.lines.back(), "a");
}

// Hundreds of records, each heard on every pass, are swept for staleness
// once a second, and a stale record is new whenever it is met.
TEST(DuplicateMessages, StaleRecordsAreNewBeforeTheirSweep) {
  Throttle t(30.0);
  for (int i = 0; i < 500; ++i) t.hear("s" + std::to_string(i), "m");
  t.now += 60.5;
  EXPECT_TRUE(t.hear("s7", "m"));  // stale: the sweep took the others
  EXPECT_EQ(t.handler.sources().size(), 1u);
  Throttle u(100.0, 60.0);
  EXPECT_TRUE(u.see("x"));
  u.now += 59.5;
  EXPECT_TRUE(u.see("y"));   // swept: x is not stale yet
  EXPECT_FALSE(u.see("x"));  // counted
  u.now += 0.5;
  EXPECT_TRUE(u.see("y2"));  // no sweep this soon
  EXPECT_EQ(u.handler.registry().size(), 3u);
  u.now += 59.4;
  EXPECT_TRUE(u.see("y3"));  // swept: x, counted 59.9 s ago, is not stale
  u.now += 0.2;
  EXPECT_TRUE(u.see("x"));  // stale now, before the next sweep
  EXPECT_EQ(u.lines.back(), "x");
}

TEST(DuplicateMessages, SummaryUsesProcessLocalTime) {
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", "Asia/Tokyo", 1);
  tzset();
  app::MessageRecord r{1'700'000'000.0, 0, 0, 31};  // 2023-11-14 22:13:20 UTC
  EXPECT_EQ(r.get_summary("x"), "x (repeated 31 times since 07:13:20)");
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

}  // namespace
