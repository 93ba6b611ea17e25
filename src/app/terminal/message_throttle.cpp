/*
 * Holds back repeated log messages: the first sighting is written in full, later ones are counted,
 * and a summary with the count appears when should_report() allows it. handle_message() keeps one
 * record per key, handle_from() a short list of records per source. Both first run the sweep for
 * stale records, then check staleness themselves, because the sweep may have been skipped. They
 * return whether a line was written.
 */
#include "app/terminal/message_throttle.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <iostream>
#include <vector>

#include "velk/clock.h"

namespace app {

double wallClockSeconds() { return velk::wallSeconds(); }

// A result looks like "lost (repeated 3 times since 09:15:02)".
std::string MessageRecord::get_summary(const std::string& message) const {
  // The clock time of the first sighting in the process's own time zone.
  std::time_t t = static_cast<std::time_t>(std::floor(first_seen));
  std::tm local{};
  localtime_r(&t, &local);
  char clock[16];
  std::strftime(clock, sizeof clock, "%H:%M:%S", &local);
  return message + " (repeated " + std::to_string(count) + " times since " + clock + ")";
}

// Leaves first_seen alone; handle_from() moves it itself.
void MessageRecord::reset_counter(double now) {
  last_reported = now;
  last_updated = now;
  count = 0;
}

void MessageRecord::increment(double now) {
  ++count;
  last_updated = now;
}

DuplicateMessageHandler::DuplicateMessageHandler(double report_interval_,
                                                 std::optional<double> cache_expiry_interval_, Clock clock)
    : report_interval(report_interval_),
      cache_expiry_interval(cache_expiry_interval_),
      clock_(clock ? std::move(clock) : Clock(wallClockSeconds)) {
  // Without an expiry of its own, a record lives for two report intervals: 120 seconds for an
  // interval of 60.
  if (!cache_expiry_interval) cache_expiry_interval = report_interval * 2;
}

bool DuplicateMessageHandler::_is_stale(const MessageRecord& record, double now) const {
  return record.is_stale(now, cache_expiry_interval.value_or(0.0));
}

// Once a second at most: hundreds of sources, each heard on every quote
// update, made a walk over all of them per message. A stale record that is
// met before the sweep counts as gone all the same.
void DuplicateMessageHandler::_clean_stale_records() {
  double now = clock_();
  // The first comparison matters when the clock is set back: the sweep then runs and takes over
  // the earlier time, instead of pausing until the clock catches up.
  if (now >= last_sweep_ && now - last_sweep_ < 1.0) return;
  last_sweep_ = now;
  // Keys are collected first because erasing inside the range loop would invalidate its iterator.
  std::vector<std::string> stale;
  for (const auto& [key, record] : _message_registry)
    if (_is_stale(record, now)) stale.push_back(key);
  for (const auto& key : stale) _message_registry.erase(key);
  for (auto it = _sources.begin(); it != _sources.end();) {
    std::erase_if(it->second, [&](const MessageRecord& r) { return _is_stale(r, now); });
    // Sources with no records left are removed too, so the map does not keep growing with names.
    it = it->second.empty() ? _sources.erase(it) : std::next(it);
  }
}

namespace {
// A line through the caller's log, else on standard output.
void writeLine(const DuplicateMessageHandler::LogFunc& log_func, const std::string& line) {
  if (log_func)
    log_func(line);
  else
    std::cout << line << '\n' << std::flush;
}
}  // namespace

// Messages under one key share a count even if their texts differ; the summary shows the latest
// text.
bool DuplicateMessageHandler::handle_message(const std::string& message, const std::optional<std::string>& key,
                                             const LogFunc& log_func) {
  _clean_stale_records();
  const std::string& k = key ? *key : message;
  double now = clock_();
  auto write = [&log_func](const std::string& line) { writeLine(log_func, line); };

  auto it = _message_registry.find(k);
  if (it == _message_registry.end() || _is_stale(it->second, now)) {
    // Starting at 1 counts the line written here, and the assignment also replaces a stale record.
    _message_registry[k] = MessageRecord{now, now, now, 1};
    write(message);
    return true;
  }
  MessageRecord& record = it->second;
  record.increment(now);
  if (!record.should_report(now, report_interval)) return false;
  write(record.get_summary(message));
  record.reset_counter(now);
  return true;
}

bool DuplicateMessageHandler::handle_from(const std::string& source, const std::string& message,
                                          const LogFunc& log_func) {
  _clean_stale_records();
  const double now = clock_();
  // Creates an empty list for a source not heard before.
  std::vector<MessageRecord>& heard = _sources[source];
  std::erase_if(heard, [&](const MessageRecord& r) { return _is_stale(r, now); });
  auto it = std::find_if(heard.begin(), heard.end(), [&](const MessageRecord& r) { return r.message == message; });
  if (it == heard.end()) {
    // A full list gives up the message heard longest ago; if that one returns, it is written in
    // full as new.
    if (heard.size() >= kMessagesPerSource)
      heard.erase(std::min_element(heard.begin(), heard.end(), [](const MessageRecord& a, const MessageRecord& b) {
        return a.last_updated < b.last_updated;
      }));
    // Starts at 0, so the summary counts the repeats without this first line.
    heard.push_back(MessageRecord{now, now, now, 0, message});
    writeLine(log_func, message);
    return true;
  }
  MessageRecord& record = *it;
  record.increment(now);
  if (!record.should_report(now, report_interval)) return false;
  writeLine(log_func, record.get_summary(message));
  // The next summary counts from this line.
  record.reset_counter(now);
  // Keeps the "since" time in step with the restarted count.
  record.first_seen = now;
  return true;
}

// Without a key everything is forgotten; with one, both the record under that key and the source
// of that name go.
void DuplicateMessageHandler::clear(const std::optional<std::string>& key) {
  if (!key) {
    _message_registry.clear();
    _sources.clear();
    return;
  }
  _message_registry.erase(*key);
  _sources.erase(*key);
}

}  // namespace app
