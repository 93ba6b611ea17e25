// The PID file that links the command line to the running service, and the
// probe that tells whether a recorded process is that service.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>

namespace entry {

// Return the PID file path.
std::filesystem::path get_pid_file();
// Read PID from PID file. Returns None if file doesn't exist or is invalid.
std::optional<long> read_pid();
// Write PID to PID file.
void write_pid(long pid);
// Remove PID file if it exists.
void remove_pid_file();
// Check if process with given PID is running: alive, signalable by us, and
// this program serving (its executable is `exe`, its first argument
// "_daemon" or "restart"). Any other process makes the record stale.
bool is_process_running(long pid);
bool is_process_running(long pid, const std::filesystem::path& exe);

// This program's own executable.
std::filesystem::path selfExe();

}  // namespace entry
