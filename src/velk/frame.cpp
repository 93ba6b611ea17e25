// The table type and its pandas-style text rendering. The rendering follows
// pandas 1.5's to_string: per-column kinds (int, float, bool, object), float
// columns with a common number of decimals (or exponent form for tiny or
// very wide values), right-aligned cells, a left-aligned index, and wrapping
// into blocks of columns with a " \" continuation mark.
#include "velk/frame.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <numeric>

#include "velk/frame_compare.h"
#include "velk/log.h"
#include "velk/pytext.h"

namespace velk {
namespace {

constexpr size_t npos = static_cast<size_t>(-1);

size_t textWidth(std::string_view s) {
  size_t n = 0;
  for (unsigned char ch : s)
    if ((ch & 0xC0) != 0x80) ++n;
  return n;
}

std::string padLeft(const std::string& s, size_t width) {
  size_t w = textWidth(s);
  return w >= width ? s : std::string(width - w, ' ') + s;
}

std::string padRight(const std::string& s, size_t width) {
  size_t w = textWidth(s);
  return w >= width ? s : s + std::string(width - w, ' ');
}

// Tabs and line breaks would break the layout: pandas shows them escaped.
std::string escaped(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '\t') out += "\\t";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out;
}

// Python's "{: .6f}" / "{: .6e}": a blank before non-negative numbers.
std::string fixed(double v, int digits, char type) {
  if (std::isnan(v)) return std::signbit(v) ? "-nan" : " nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : " inf";
  char buf[400];
  buf[0] = ' ';
  char* start = std::signbit(v) ? buf : buf + 1;
  auto r = std::to_chars(start, buf + sizeof buf, v,
                         type == 'e' ? std::chars_format::scientific : std::chars_format::fixed, digits);
  return std::string(buf, r.ptr);
}

// One float in an object column: " 1.5", " 0.333333".
std::string trimmedSingle(double v) {
  std::string s = fixed(v, 6, 'f');
  if (s.find('.') == std::string::npos) return s;  // inf, nan
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s += '0';
  return s;
}

// "^\s*[+-]?[0-9]+\.[0-9]*$"
bool isDecimalText(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t d = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  if (i == d || i >= s.size() || s[i] != '.') return false;
  ++i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  return i == s.size();
}

// Drops the trailing zeros common to every number of the column, keeping one decimal.
void trimZeros(std::vector<std::string>& v) {
  std::vector<bool> number(v.size());
  size_t common = std::string::npos;
  for (size_t i = 0; i < v.size(); ++i) {
    number[i] = isDecimalText(v[i]);
    if (!number[i]) continue;
    size_t dot = v[i].find('.');
    size_t last = v[i].find_last_not_of('0');
    common = std::min(common, last == std::string::npos || last < dot ? v[i].size() - dot - 1 : v[i].size() - 1 - last);
  }
  if (common == std::string::npos) return;
  for (size_t i = 0; i < v.size(); ++i) {
    if (!number[i]) continue;
    v[i].resize(v[i].size() - common);
    if (v[i].back() == '.') v[i] += '0';
  }
}

std::vector<std::string> floatColumn(const std::vector<Value>& cells) {
  std::vector<double> vals;
  std::vector<bool> na;
  for (const Value& c : cells) {
    bool m = Frame::isMissing(c);
    na.push_back(m);
    vals.push_back(m ? 0.0 : c.asFloat());
  }
  auto format = [&](char type) {
    std::vector<std::string> out;
    out.reserve(vals.size());
    for (size_t i = 0; i < vals.size(); ++i) out.push_back(na[i] ? "NaN" : fixed(vals[i], 6, type));
    if (type == 'f') trimZeros(out);
    return out;
  };
  std::vector<std::string> out = format('f');
  size_t maxLen = 0;
  for (auto& s : out) maxLen = std::max(maxLen, s.size());
  bool tooLong = maxLen > 6 + 6;
  bool large = false, small = false;
  for (size_t i = 0; i < vals.size(); ++i) {
    if (na[i]) continue;
    double a = std::fabs(vals[i]);
    if (a > 1e6) large = true;
    if (a < 1e-6 && a > 0) small = true;
  }
  if (small || (tooLong && large)) out = format('e');
  return out;
}

// A timedelta64 column: missing cells "NaT"; "3 days" when every span is
// whole days, else "0 days 01:30:00", "-1 days +23:59:58.500000" (floor days,
// a non-negative remainder, microseconds only where the span has them).
std::vector<std::string> durationColumn(const std::vector<Value>& cells) {
  bool wholeDays = true;
  for (const Value& c : cells) {
    if (c.kind() != Value::Kind::Duration) continue;
    const TimedeltaParts t = timedeltaParts(c.asDuration());
    if (t.seconds || t.micros) wholeDays = false;
  }
  std::vector<std::string> out;
  out.reserve(cells.size());
  for (const Value& c : cells) {
    if (c.kind() != Value::Kind::Duration) {
      out.push_back("NaT");
      continue;
    }
    const bool negative = c.asDuration().count() < 0;
    const TimedeltaParts t = timedeltaParts(c.asDuration());
    std::string text = std::to_string(t.days) + " days";
    if (!wholeDays) {
      char buf[48];
      std::snprintf(buf, sizeof buf, "%s%02lld:%02lld:%02lld", negative ? " +" : " ",
                    static_cast<long long>(t.seconds / 3600), static_cast<long long>(t.seconds / 60 % 60),
                    static_cast<long long>(t.seconds % 60));
      text += buf;
      if (t.micros) {
        std::snprintf(buf, sizeof buf, ".%06lld", static_cast<long long>(t.micros));
        text += buf;
      }
    }
    out.push_back(std::move(text));
  }
  return out;
}

// pandas' printing of a nested value: texts unquoted, sequences bracketed.
std::string pprintThing(const Value& v) {
  auto seq = [](const std::vector<Value>& items, const char* open, const char* close, bool tuple) {
    std::string out = open;
    for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + pprintThing(items[i]);
    if (tuple && items.size() == 1) out += ",";
    return out + close;
  };
  switch (v.kind()) {
    case Value::Kind::Text: return escaped(v.asText());
    case Value::Kind::List: return seq(v.asList(), "[", "]", false);
    case Value::Kind::Tuple: return seq(v.asTuple().items, "(", ")", true);
    default: return escaped(v.str());
  }
}

std::string objectCell(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::None: return " None";
    case Value::Kind::Float: {
      double d = v.asFloat();
      return std::isnan(d) ? " NaN" : trimmedSingle(d);
    }
    case Value::Kind::Int: return " " + std::to_string(v.asInt());
    case Value::Kind::Bool: return v.asBool() ? " True" : " False";
    default: return " " + pprintThing(v);
  }
}

enum class ColumnKind { Int, Float, Bool, Duration, Object };

// The kind pandas would give a column built from these values.
ColumnKind kindOf(const std::vector<Value>& cells) {
  bool allInt = true, allBool = true, numeric = true, anyNumberOrNaN = false;
  bool spans = true, anySpan = false;  // durations and missing cells only
  for (const Value& c : cells) {
    Value::Kind k = c.kind();
    if (k != Value::Kind::Int) allInt = false;
    if (k != Value::Kind::Bool) allBool = false;
    if (k == Value::Kind::Int || k == Value::Kind::Float) anyNumberOrNaN = true;
    else if (k != Value::Kind::None) numeric = false;
    if (k == Value::Kind::Duration) anySpan = true;
    else if (!Frame::isMissing(c)) spans = false;
  }
  if (cells.empty()) return ColumnKind::Object;
  if (allInt) return ColumnKind::Int;
  if (allBool) return ColumnKind::Bool;
  if (numeric && anyNumberOrNaN) return ColumnKind::Float;
  if (spans && anySpan) return ColumnKind::Duration;
  return ColumnKind::Object;
}

// The rendered cells of one column, not yet aligned.
std::vector<std::string> cellTexts(const std::vector<Value>& cells, ColumnKind kind) {
  std::vector<std::string> out;
  out.reserve(cells.size());
  switch (kind) {
    case ColumnKind::Int:
      for (const Value& c : cells) {
        int64_t v = c.asInt();
        out.push_back(v < 0 ? std::to_string(v) : " " + std::to_string(v));
      }
      return out;
    case ColumnKind::Float: return floatColumn(cells);
    case ColumnKind::Duration: return durationColumn(cells);
    case ColumnKind::Bool:
      for (const Value& c : cells) out.push_back(c.asBool() ? " True" : " False");
      return out;
    case ColumnKind::Object:
      for (const Value& c : cells) out.push_back(objectCell(c));
      return out;
  }
  return out;
}

std::string labelText(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Int: return std::to_string(v.asInt());
    case Value::Kind::Text: return escaped(v.asText());
    case Value::Kind::Float:
      if (std::isnan(v.asFloat())) return "NaN";
      return escaped(v.str());
    default: return escaped(v.str());
  }
}

std::string listText(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + items[i];
  return out + "]";
}

// pandas' adjoin: every column but the last padded to its width plus one blank.
void adjoin(const std::vector<std::vector<std::string>>& cols, size_t first, size_t last,
            const std::vector<std::string>* index, const std::vector<std::string>* tail, std::string& out) {
  size_t nrows = index ? index->size() : cols[first].size();
  std::vector<const std::vector<std::string>*> parts;
  if (index) parts.push_back(index);
  for (size_t j = first; j < last; ++j) parts.push_back(&cols[j]);
  if (tail) parts.push_back(tail);
  std::vector<size_t> widths;
  for (auto* p : parts) {
    size_t w = 0;
    for (auto& s : *p) w = std::max(w, textWidth(s));
    widths.push_back(w);
  }
  for (size_t r = 0; r < nrows; ++r) {
    if (r) out += '\n';
    for (size_t k = 0; k < parts.size(); ++k) {
      bool lastPart = k + 1 == parts.size();
      out += padRight((*parts[k])[r], lastPart ? widths[k] : widths[k] + 1);
    }
  }
}


}  // namespace

namespace detail {

int compareCells(const Value& a, const Value& b) {
  bool an = a.kind() == Value::Kind::Int || a.kind() == Value::Kind::Float || a.kind() == Value::Kind::Bool;
  bool bn = b.kind() == Value::Kind::Int || b.kind() == Value::Kind::Float || b.kind() == Value::Kind::Bool;
  if (an && bn) {
    if (a.kind() != Value::Kind::Float && b.kind() != Value::Kind::Float) {
      int64_t x = a.asInt(), y = b.asInt();
      return x < y ? -1 : x > y ? 1 : 0;
    }
    double x = a.asFloat(), y = b.asFloat();
    return x < y ? -1 : x > y ? 1 : 0;
  }
  if (a.kind() == Value::Kind::Text && b.kind() == Value::Kind::Text) {
    int c = a.asText().compare(b.asText());
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  if (a.kind() == Value::Kind::Decimal && b.kind() == Value::Kind::Decimal) {
    return a.asDecimal() < b.asDecimal() ? -1 : b.asDecimal() < a.asDecimal() ? 1 : 0;
  }
  throw FrameError("cannot order " + a.repr() + " and " + b.repr());
}

}  // namespace detail

Value Frame::missing() { return Value(std::numeric_limits<double>::quiet_NaN()); }

bool Frame::isMissing(const Value& v) {
  return v.kind() == Value::Kind::None || (v.kind() == Value::Kind::Float && std::isnan(v.asFloat()));
}

size_t Frame::columnOf(std::string_view name) const { return columnOf(name, ""); }

size_t Frame::columnOf(std::string_view top, std::string_view sub) const {
  if (!twoLevel_ && !sub.empty()) return npos;
  for (size_t j = 0; j < names_.size(); ++j)
    if (names_[j] == top && (!twoLevel_ || subs_[j] == sub)) return j;
  return npos;
}

void Frame::eraseColumn(size_t j) {
  names_.erase(names_.begin() + static_cast<std::ptrdiff_t>(j));
  cols_.erase(cols_.begin() + static_cast<std::ptrdiff_t>(j));
  if (twoLevel_) subs_.erase(subs_.begin() + static_cast<std::ptrdiff_t>(j));
}

bool Frame::hasColumn(std::string_view name) const { return columnOf(name) != npos; }

bool Frame::hasColumn(std::string_view top, std::string_view sub) const { return columnOf(top, sub) != npos; }

const std::vector<Value>& Frame::column(std::string_view top, std::string_view sub) const {
  size_t j = columnOf(top, sub);
  if (j == npos) throw FrameError("no column ('" + std::string(top) + "', '" + std::string(sub) + "')");
  return cols_[j];
}

std::vector<Value>& Frame::column(std::string_view top, std::string_view sub) {
  return const_cast<std::vector<Value>&>(static_cast<const Frame&>(*this).column(top, sub));
}

const std::vector<Value>& Frame::columnAt(size_t j) const {
  if (j >= cols_.size()) throw FrameError("column " + std::to_string(j) + " out of range");
  return cols_[j];
}

const std::vector<Value>& Frame::column(std::string_view name) const {
  size_t j = columnOf(name);
  if (j == npos) throw FrameError("no column '" + std::string(name) + "'");
  return cols_[j];
}

std::vector<Value>& Frame::column(std::string_view name) {
  return const_cast<std::vector<Value>&>(static_cast<const Frame&>(*this).column(name));
}

const Value& Frame::at(size_t row, std::string_view col) const {
  const auto& c = column(col);
  if (row >= c.size()) throw FrameError("row " + std::to_string(row) + " out of range");
  return c[row];
}

Value& Frame::at(size_t row, std::string_view col) {
  return const_cast<Value&>(static_cast<const Frame&>(*this).at(row, col));
}

Frame& Frame::addColumn(std::string name, std::vector<Value> cells) {
  return addColumn(std::move(name), std::string(), std::move(cells));
}

Frame& Frame::addColumn(std::string name, std::string sub, std::vector<Value> cells) {
  if (names_.empty() && index_.empty()) {
    for (size_t i = 0; i < cells.size(); ++i) index_.emplace_back(static_cast<int64_t>(i));
  } else if (cells.size() > rows()) {
    throw FrameError("column '" + name + "' has " + std::to_string(cells.size()) + " cells for " +
                     std::to_string(rows()) + " rows");
  }
  cells.resize(rows(), missing());
  if (!twoLevel_ && !sub.empty()) {
    subs_.assign(names_.size(), std::string());
    twoLevel_ = true;
  }
  size_t j = columnOf(name, sub);
  if (j != npos) {
    cols_[j] = std::move(cells);
  } else {
    names_.push_back(std::move(name));
    if (twoLevel_) subs_.push_back(std::move(sub));
    cols_.push_back(std::move(cells));
  }
  return *this;
}

Frame& Frame::dropColumn(std::string_view name) {
  size_t j = columnOf(name);
  if (j == npos) throw FrameError("no column '" + std::string(name) + "'");
  eraseColumn(j);
  return *this;
}

Frame& Frame::reserveRows(size_t n) {
  for (std::vector<Value>& c : cols_) c.reserve(n);
  index_.reserve(n);
  return *this;
}

Frame& Frame::addRow(std::vector<Value> cells, std::optional<Value> label) {
  if (cells.size() != columns())
    throw FrameError("row has " + std::to_string(cells.size()) + " cells for " + std::to_string(columns()) + " columns");
  for (size_t j = 0; j < cells.size(); ++j) cols_[j].push_back(std::move(cells[j]));
  index_.push_back(label ? std::move(*label) : Value(static_cast<int64_t>(index_.size())));
  return *this;
}

Frame& Frame::addRecord(const Record& cells, std::optional<Value> label) {
  for (const auto& [name, v] : cells)
    if (columnOf(name) == npos) {
      names_.push_back(name);
      if (twoLevel_) subs_.emplace_back();
      cols_.emplace_back(rows(), missing());
    }
  std::vector<Value> row(columns(), missing());
  for (const auto& [name, v] : cells) row[columnOf(name)] = v;
  return addRow(std::move(row), std::move(label));
}

Frame& Frame::addMap(const Map& cells, std::optional<Value> label) {
  Record r;
  r.reserve(cells.size());
  for (const auto& [k, v] : cells) r.emplace_back(k.kind() == Value::Kind::Text ? k.asText() : k.str(), v);
  return addRecord(r, std::move(label));
}

Frame Frame::fromRecords(const std::vector<Map>& rows) {
  Frame f;
  for (const Map& m : rows) f.addMap(m);
  return f;
}

Frame& Frame::setIndex(std::string_view column) {
  size_t j = columnOf(column);
  if (j == npos) throw FrameError("no column '" + std::string(column) + "'");
  index_ = std::move(cols_[j]);
  indexName_ = names_[j];
  eraseColumn(j);
  return *this;
}

Frame& Frame::setIndex(std::vector<Value> labels, std::string name) {
  if (labels.size() != rows())
    throw FrameError("index has " + std::to_string(labels.size()) + " labels for " + std::to_string(rows()) + " rows");
  index_ = std::move(labels);
  indexName_ = std::move(name);
  return *this;
}

Frame& Frame::resetIndex() {
  if (!indexName_.empty()) {
    names_.insert(names_.begin(), indexName_);
    if (twoLevel_) subs_.insert(subs_.begin(), std::string());
    cols_.insert(cols_.begin(), index_);
  }
  for (size_t i = 0; i < index_.size(); ++i) index_[i] = Value(static_cast<int64_t>(i));
  indexName_.clear();
  return *this;
}

Frame& Frame::sortBy(std::string_view name, bool ascending) {
  return sortBy(std::vector<SortKey>{SortKey{std::string(name), "", ascending, {}}});
}

std::vector<size_t> Frame::sortOrder(const std::vector<SortKey>& keys) const {
  std::vector<const std::vector<Value>*> cols;
  for (const SortKey& k : keys) {
    cols.push_back(&column(k.column, k.sub));
    if (!k.classes.empty() && k.classes.size() != rows())
      throw FrameError("sort key '" + k.column + "' has " + std::to_string(k.classes.size()) + " classes for " +
                       std::to_string(rows()) + " rows");
  }
  std::vector<size_t> order(rows());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    for (size_t k = 0; k < keys.size(); ++k) {
      const std::vector<Value>& key = *cols[k];
      bool ma = isMissing(key[a]), mb = isMissing(key[b]);
      if (ma || mb) {
        if (ma == mb) continue;
        return mb;  // missing last in either direction
      }
      int c = 0;
      if (!keys[k].classes.empty()) c = keys[k].classes[a] - keys[k].classes[b];
      if (c == 0) c = detail::compareCells(key[a], key[b]);
      if (c != 0) return keys[k].ascending ? c < 0 : c > 0;
    }
    return false;
  });
  return order;
}

Frame& Frame::sortBy(const std::vector<SortKey>& keys) {
  const std::vector<size_t> order = sortOrder(keys);
  auto permute = [&](std::vector<Value>& v) {
    std::vector<Value> out;
    out.reserve(v.size());
    for (size_t i : order) out.push_back(std::move(v[i]));
    v = std::move(out);
  };
  for (auto& c : cols_) permute(c);
  permute(index_);
  return *this;
}

Frame Frame::slice(size_t begin, size_t end) const {
  end = std::min(end, rows());
  begin = std::min(begin, end);
  Frame out;
  out.names_ = names_;
  out.subs_ = subs_;
  out.twoLevel_ = twoLevel_;
  out.indexName_ = indexName_;
  out.index_.assign(index_.begin() + static_cast<std::ptrdiff_t>(begin), index_.begin() + static_cast<std::ptrdiff_t>(end));
  for (const auto& c : cols_)
    out.cols_.emplace_back(c.begin() + static_cast<std::ptrdiff_t>(begin), c.begin() + static_cast<std::ptrdiff_t>(end));
  return out;
}

Frame Frame::take(const std::vector<size_t>& positions) const {
  Frame out;
  out.names_ = names_;
  out.subs_ = subs_;
  out.twoLevel_ = twoLevel_;
  out.indexName_ = indexName_;
  out.index_.reserve(positions.size());
  for (size_t i : positions) {
    if (i >= rows()) throw FrameError("row " + std::to_string(i) + " out of range");
    out.index_.push_back(index_[i]);
  }
  out.cols_.reserve(cols_.size());
  for (const auto& c : cols_) {
    std::vector<Value>& cells = out.cols_.emplace_back();
    cells.reserve(positions.size());
    for (size_t i : positions) cells.push_back(c[i]);
  }
  return out;
}

Frame Frame::concatColumns(std::vector<std::pair<std::string, Frame>> parts) {
  Frame out;
  if (parts.empty()) return out;
  // The rows: labels in order of first appearance, each part's row for each.
  std::vector<std::vector<size_t>> rowOf(parts.size());
  Map rowOfLabel;  // label -> row of the result
  for (size_t p = 0; p < parts.size(); ++p) {
    const Frame& f = parts[p].second;
    if (f.twoLevelHeader()) throw FrameError("concatColumns takes frames with a one-level header");
    for (size_t i = 0; i < f.rows(); ++i) {
      const Value& label = f.index_[i];
      size_t at = npos;
      if (const Value* known = rowOfLabel.find(label)) {
        at = static_cast<size_t>(known->asInt());
        if (rowOf[p][at] != npos) throw FrameError("repeated row label " + label.repr());
      } else {
        at = out.index_.size();
        rowOfLabel.set(label, Value(static_cast<int64_t>(at)));
        out.index_.push_back(label);
        for (auto& rows : rowOf) rows.push_back(npos);
      }
      rowOf[p][at] = i;
    }
  }
  out.twoLevel_ = true;
  out.indexName_ = parts[0].second.indexName_;
  for (const auto& [key, f] : parts)
    if (f.indexName_ != out.indexName_) out.indexName_.clear();
  for (size_t p = 0; p < parts.size(); ++p) {
    Frame& f = parts[p].second;
    for (size_t j = 0; j < f.columns(); ++j) {
      std::vector<Value> cells;
      cells.reserve(out.index_.size());
      for (size_t r : rowOf[p]) cells.push_back(r == npos ? missing() : std::move(f.cols_[j][r]));
      out.names_.push_back(parts[p].first);
      out.subs_.push_back(f.names_[j]);
      out.cols_.push_back(std::move(cells));
    }
  }
  return out;
}

Frame& Frame::fillMissing(const Value& fill) {
  for (auto& c : cols_) {
    // A float column stays one: a whole-number fill goes in as a float.
    Value cell = fill;
    if (fill.kind() == Value::Kind::Int && kindOf(c) == ColumnKind::Float) cell = Value(static_cast<double>(fill.asInt()));
    for (auto& v : c)
      if (isMissing(v)) v = cell;
  }
  return *this;
}

std::string Frame::toString(size_t width) const {
  if (empty()) {
    std::vector<std::string> cols, labels;
    for (size_t j = 0; j < names_.size(); ++j)
      cols.push_back(!twoLevel_ ? escaped(names_[j]) : "(" + escaped(names_[j]) + ", " + escaped(subs_[j]) + ")");
    for (auto& l : index_) labels.push_back(labelText(l));
    return "Empty DataFrame\nColumns: " + listText(cols) + "\nIndex: " + listText(labels);
  }
  for (size_t j = 0; j < columns(); ++j)
    if (cols_[j].size() != rows())
      throw FrameError("column '" + names_[j] + "' has " + std::to_string(cols_[j].size()) + " cells for " +
                       std::to_string(rows()) + " rows");
  const bool named = !indexName_.empty();
  const size_t levels = twoLevelHeader() ? 2 : 1;
  const size_t headerRows = levels + (named ? 1 : 0);

  // Each column: header line(s), then its cells, all right-aligned. A
  // two-level header shows a group's name over its first column only, and
  // (as pandas 1.5 prints it) without the blank numeric columns get.
  std::vector<std::vector<std::string>> strcols;
  strcols.reserve(columns());
  for (size_t j = 0; j < columns(); ++j) {
    ColumnKind kind = kindOf(cols_[j]);
    std::vector<std::string> cells = cellTexts(cols_[j], kind);
    std::vector<std::string> header;
    if (levels == 1) {
      const bool numeric = kind != ColumnKind::Object && kind != ColumnKind::Duration;
      header.push_back((numeric ? " " : "") + escaped(names_[j]));
    } else {
      bool sameGroup = j > 0 && names_[j] == names_[j - 1];
      header.push_back(sameGroup ? std::string() : escaped(names_[j]));
      header.push_back(escaped(subs_[j]));
    }
    size_t w = 0;
    for (auto& s : header) w = std::max(w, textWidth(s));
    for (auto& s : cells) w = std::max(w, textWidth(s));
    std::vector<std::string> col;
    col.reserve(cells.size() + headerRows);
    for (auto& s : header) col.push_back(padLeft(s, w));
    if (named) col.push_back(std::string(w, ' '));
    for (auto& s : cells) col.push_back(padLeft(s, w));
    strcols.push_back(std::move(col));
  }
  // The index: left-aligned labels under a blank header (and its name).
  std::vector<std::string> idx;
  idx.reserve(rows() + headerRows);
  for (size_t l = 0; l < levels; ++l) idx.emplace_back();
  if (named) idx.push_back(escaped(indexName_));
  for (const Value& l : index_) idx.push_back(labelText(l));
  size_t idxWidth = 0;
  for (auto& s : idx) idxWidth = std::max(idxWidth, textWidth(s));
  for (auto& s : idx) s = padRight(s, idxWidth);

  std::string out;
  if (width == 0) {
    adjoin(strcols, 0, strcols.size(), &idx, nullptr, out);
    return out;
  }
  // Blocks of columns that fit the width (pandas' _binify).
  long lwidth = static_cast<long>(width) - static_cast<long>(idxWidth) - 1;
  std::vector<size_t> bins;
  long cur = 0;
  for (size_t j = 0; j < strcols.size(); ++j) {
    long w = static_cast<long>(textWidth(strcols[j][0])) + 1;
    cur += w;
    bool lastCol = j + 1 == strcols.size();
    bool wrap = (lastCol ? cur + 1 > lwidth : cur + 2 > lwidth) && j > 0;
    if (wrap) {
      bins.push_back(j);
      cur = w;
    }
  }
  bins.push_back(strcols.size());
  const size_t nrows = idx.size();
  std::vector<std::string> more(nrows, "  "), blank(nrows, " ");
  more[0] = " \\";
  size_t start = 0;
  for (size_t b = 0; b < bins.size(); ++b) {
    if (b) out += "\n\n";
    const std::vector<std::string>* tail = nullptr;
    if (bins.size() > 1) tail = b + 1 < bins.size() ? &more : &blank;
    adjoin(strcols, start, bins[b], &idx, tail, out);
    start = bins[b];
  }
  return out;
}

size_t terminalWidth() {
  if (const char* env = std::getenv("COLUMNS")) {
    std::string_view s(env);
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    if (!s.empty() && s.size() < 10 && s.find_first_not_of("0123456789") == std::string_view::npos) {
      long v = std::strtol(std::string(s).c_str(), nullptr, 10);
      if (v > 0) return static_cast<size_t>(v);
    }
  }
  struct winsize ws{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

void printFrame(const Frame& df, std::string_view caption, std::optional<int64_t> headers, std::string_view level,
                velk::log::Location loc) {
  const size_t width = terminalWidth();
  const size_t totalRows = df.rows();
  std::string prefix = caption.empty() ? std::string() : std::string(caption) + " :: ";
  log::opt(loc).info("{}Row count: {}", prefix, totalRows);
  try {
    if (headers && *headers != 0) {
      if (*headers < 0) return;  // a negative step yields no blocks
      const size_t step = static_cast<size_t>(*headers);
      for (size_t i = 0; i < totalRows; i += step)
        log::opt(loc).log(level, "\n" + df.slice(i, i + step).toString(width));
    } else {
      log::opt(loc).log(level, "\n" + df.toString(width));
    }
  } catch (...) {
    log::opt().withTrace().error("Got excepts?");
  }
}

void setupLogger() { log::addLevel("FRAME", 25); }

}  // namespace velk
