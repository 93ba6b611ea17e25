// The readable multi-line rendering of a value for log text: maps, lists,
// tuples and sets on one line when they fit, else one entry per line, and
// records as Name(field=value, ...) through their field lists.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "velk/value.h"

namespace velk {

struct PformatOptions {
  int indent = 4;           // columns per nesting level
  int width = 79;           // the line's length limit
  int ribbon = 71;          // limit on a line's text past its indentation
  std::size_t maxSeqLen = 1000;  // entries shown per container; the rest are counted
};

// Keys and texts are written as Python literals ('a'), numbers as numbers,
// None/True/False by name, a mapping in its own order. A record handle
// (velk::record) prints its fields, an absent one as None; other handles
// print their repr.
std::string pformat(const Value& v, const PformatOptions& options = {});

// A log argument rendered by pformat only when the line is written (a call
// below every sink's threshold never builds it):
//   velk::log::info("placed {}", velk::PrettyText([&] { return velk::record(trade); }));
struct PrettyText {
  std::function<Value()> make;
  explicit PrettyText(std::function<Value()> f) : make(std::move(f)) {}
  operator Value() const { return Value(pformat(make())); }
};

}  // namespace velk
