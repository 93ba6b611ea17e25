// What the command line knows of the running service beyond its process id:
// the addresses, client id, account and data directory it was started with
// (a small JSON file beside the PID file, so `status` probes where it serves
// and `restart` brings it back as it was), the lock that makes
// check-spawn-record one step, and the start-up log where a daemon that dies
// before serving says why.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace entry {

struct ServiceRecord {
  long pid = 0;  // the process the record belongs to (the PID file's)
  std::string host;
  int port = 0;
  std::string ibkr_host;
  int ibkr_port = 0;
  int client_id = 0;
  // Absent in a record an older build wrote (and when a field is no text).
  std::optional<std::string> account;
  std::optional<std::string> data_dir;
};

// "korvane.service.json" beside the PID file.
std::filesystem::path get_record_file();
// Replaces the record at once (a temporary file renamed over it).
void write_record(const ServiceRecord& r);
// The record when it is readable, whole and belongs to `pid`; otherwise none.
// The account and data directory are optional: without them the record still
// gives its addresses and client id.
std::optional<ServiceRecord> read_record(long pid);
void remove_record();

// Where a client reaches a service listening on `host`: the loopback address
// of the same family for a wildcard address, else `host` itself.
std::string probeHost(const std::string& host);

// An exclusive lock on "korvane.lock" beside the PID file, held while the
// object lives; taking it waits for the holder to let go. Not inherited by
// programs the holder runs.
class ServiceLock {
 public:
  ServiceLock();
  ~ServiceLock();
  ServiceLock(const ServiceLock&) = delete;
  ServiceLock& operator=(const ServiceLock&) = delete;
  // Drops the lock in a forked child without releasing the parent's.
  void forget();

 private:
  int fd_ = -1;
};

// "korvane-startup.log" in the data directory (KORVANE_DATA_DIR, else the
// configuration directory).
std::filesystem::path get_startup_log();
// Appends one line, the time first, to the start-up log; never throws.
void note_startup_failure(const std::string& what);

// Whether a port number is one a service can use (1 to 65535).
bool valid_port(long port);

}  // namespace entry
