// The one process logger: numbered levels (with FRAME 25 and ARGS 40 added),
// messages formatted as str.format does when arguments are given, sinks added
// and removed at run time, synchronous flushed writes.
#pragma once

#include <functional>
#include <initializer_list>
#include <source_location>
#include <string>
#include <string_view>

#include "velk/value.h"

namespace velk::log {

enum Level : int {
  TRACE = 5, DEBUG = 10, INFO = 20, SUCCESS = 25, FRAME = 25,
  WARNING = 30, ERROR = 40, ARGS = 40, CRITICAL = 50,
};

// A format text with the place it was written at.
struct Where {
  std::string_view text;
  std::source_location loc;
  template <class S>
  Where(const S& s, std::source_location l = std::source_location::current()) : text(s), loc(l) {}
};

// Writes one record. With no arguments the text is the message as it stands
// (braces survive); with arguments it is a str.format text.
void write(std::string_view levelName, const Where& where, std::initializer_list<Value> args);

template <class... A> void trace(Where w, const A&... a) { write("TRACE", w, {Value(a)...}); }
template <class... A> void debug(Where w, const A&... a) { write("DEBUG", w, {Value(a)...}); }
template <class... A> void info(Where w, const A&... a) { write("INFO", w, {Value(a)...}); }
template <class... A> void success(Where w, const A&... a) { write("SUCCESS", w, {Value(a)...}); }
template <class... A> void warning(Where w, const A&... a) { write("WARNING", w, {Value(a)...}); }
template <class... A> void error(Where w, const A&... a) { write("ERROR", w, {Value(a)...}); }
template <class... A> void critical(Where w, const A&... a) { write("CRITICAL", w, {Value(a)...}); }

}  // namespace velk::log
