// Repeated-message suppression: the first sighting of a message is written at
// once, repeats are counted and written as a periodic summary line. A source
// of messages (a trigger whose check keeps failing) is throttled the same
// way for each of the few messages it said lately.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace app {

// Tracks information about a specific message occurrence pattern.
struct MessageRecord {
  double first_seen = 0;
  double last_reported = 0;
  double last_updated = 0;
  long long count = 1;
  std::string message;  // the message of a source's record (handle_from)

  bool should_report(double now, double interval) const { return now - last_reported >= interval; }
  std::string get_summary(const std::string& message) const;
  void reset_counter(double now);
  void increment(double now);
  bool is_stale(double now, double expiry_interval) const { return now - last_updated >= expiry_interval; }
};

// Handles message deduplication over time intervals.
class DuplicateMessageHandler {
 public:
  using LogFunc = std::function<void(const std::string&)>;
  using Clock = std::function<double()>;  // seconds since the Unix epoch

  explicit DuplicateMessageHandler(double report_interval = 30.0,
                                   std::optional<double> cache_expiry_interval = std::nullopt,
                                   Clock clock = {});

  // True when a line was written (the message or a summary), false when the
  // sighting was only counted. An error of `log_func` reaches the caller.
  bool handle_message(const std::string& message, const std::optional<std::string>& key = std::nullopt,
                      const LogFunc& log_func = {});
  void clear(const std::optional<std::string>& key = std::nullopt);

  // The messages of one source: each is written the first time; heard again
  // while its record lives (until the cache expiry passes without it), it is
  // counted, and written once per report interval as a summary of the
  // sightings since the line before ("... (repeated 60 times since
  // 10:00:00)"). A source keeps the records of its last
  // kMessagesPerSource messages: a check that flickers between two errors
  // and a pass is summed up like one that always fails, each error apart.
  // A further message forgets the one heard longest ago. After
  // clear(source) every message of the source is new.
  bool handle_from(const std::string& source, const std::string& message, const LogFunc& log_func = {});

  static constexpr size_t kMessagesPerSource = 4;

  double report_interval;
  std::optional<double> cache_expiry_interval;
  const std::map<std::string, MessageRecord>& registry() const { return _message_registry; }
  // The records of each source, in the order they were made.
  const std::map<std::string, std::vector<MessageRecord>>& sources() const { return _sources; }

 private:
  void _clean_stale_records();
  bool _is_stale(const MessageRecord& record, double now) const;
  Clock clock_;
  double last_sweep_ = -1e300;
  std::map<std::string, MessageRecord> _message_registry;
  std::map<std::string, std::vector<MessageRecord>> _sources;
};

// Seconds since the Unix epoch on the system (wall) clock.
double wallClockSeconds();

}  // namespace app
