/*
 * Converts between typed values and the wire format, in which a message is a run of NUL-ended text
 * fields behind a four-byte length. Outgoing, the FieldWriter methods append to one payload and
 * frame() puts the length in front. Incoming, bytes are appended to a FrameBuffer, next() gives
 * one payload at a time, and a FieldReader takes its fields in order, starting with the message
 * id. Payloads and fields are views into the buffer, so they must be used or copied before the
 * next append. Malformed input is reported as a DecodeError.
 */
#include "tws/wire.h"

#include <charconv>
#include <cmath>
#include <algorithm>
#include <cstring>

namespace tws {

std::string formatDouble(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  char buf[64];
  // With no precision given, to_chars writes the shortest text that reads back as the same double,
  // whatever the locale: 0.1 gives "0.1". That text fits easily in 64 characters. NaN and infinity
  // are handled above because to_chars would spell them differently.
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// The other overloads end up here, so each field gets its NUL in one place. Empty text still
// writes the NUL and so keeps its position: "AB" then "" gives AB, NUL, NUL.
FieldWriter& FieldWriter::add(std::string_view text) {
  // A NUL inside a field would split it on the other side; drop it.
  if (text.find('\0') == std::string_view::npos) {
    payload_.append(text);
  } else {
    for (char c : text)
      if (c != '\0') payload_.push_back(c);
  }
  payload_.push_back('\0');
  return *this;
}

FieldWriter& FieldWriter::add(int v) { return add(static_cast<long long>(v)); }

FieldWriter& FieldWriter::add(long long v) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return add(std::string_view(buf, r.ptr - buf));
}

FieldWriter& FieldWriter::add(double v) { return add(std::string_view(formatDouble(v))); }

// The string_view is needed: a bare const char* would convert to bool ahead of string_view, and
// this overload would call itself without end.
FieldWriter& FieldWriter::add(bool v) { return add(std::string_view(v ? "1" : "0")); }

// Unset becomes an empty field, while 0 is sent as "0", so the two stay distinct.
FieldWriter& FieldWriter::addMax(int v) {
  return v == UNSET_INTEGER ? add(std::string_view()) : add(v);
}

FieldWriter& FieldWriter::addMax(double v) {
  return v == UNSET_DOUBLE ? add(std::string_view()) : add(v);
}

// There are two ways to be unset, no value and a value holding the sentinel, and both give an
// empty field.
FieldWriter& FieldWriter::addMax(std::optional<double> v) {
  return v ? addMax(*v) : add(std::string_view());
}

FieldWriter& FieldWriter::addMax(std::optional<int> v) {
  return v ? addMax(*v) : add(std::string_view());
}

FieldWriter& FieldWriter::addDecimal(std::optional<double> v) {
  if (!v || *v == UNSET_DOUBLE) return add(std::string_view());
  return add(std::string_view(formatDouble(*v)));
}

std::string FieldWriter::frame() const { return encodeFrame(payload_); }

// The length is big-endian and does not count its own four bytes: a payload of 300 bytes starts
// with 00 00 01 2C.
std::string encodeFrame(std::string_view payload) {
  std::string out;
  out.reserve(payload.size() + 4);
  auto n = static_cast<std::uint32_t>(payload.size());
  out.push_back(static_cast<char>((n >> 24) & 0xff));
  out.push_back(static_cast<char>((n >> 16) & 0xff));
  out.push_back(static_cast<char>((n >> 8) & 0xff));
  out.push_back(static_cast<char>(n & 0xff));
  out.append(payload);
  return out;
}

// NUL ends a field rather than separating two, so "A", NUL, NUL, "B" gives "A", "" and "B", and a
// final NUL adds no empty field. Last text without a NUL is still kept.
std::vector<std::string_view> splitFields(std::string_view payload) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (start < payload.size()) {
    auto end = payload.find('\0', start);
    if (end == std::string_view::npos) {
      fields.push_back(payload.substr(start));
      break;
    }
    fields.push_back(payload.substr(start, end - start));
    start = end + 1;
  }
  return fields;
}

std::string handshakeBytes(std::string_view connectOptions) {
  std::string text(kVersionRange);
  if (!connectOptions.empty()) {
    text.push_back(' ');
    text.append(connectOptions);
  }
  // The prefix goes out ahead of the length and is not counted in it; only the version range and
  // the options are framed.
  std::string out(kApiPrefix);
  out += encodeFrame(text);
  return out;
}

void FrameBuffer::append(std::string_view bytes) {
  // Consumed bytes are dropped here and not in next(), which keeps the views it gave out valid
  // until now. A fully read buffer is just cleared. Otherwise the rest is moved only when more
  // than 65536 bytes, and more than half, are consumed: at 70000 of 100000, 30000 bytes move.
  if (start_ > 0 && start_ == data_.size()) {
    data_.clear();
    start_ = 0;
  } else if (start_ > 65536 && start_ * 2 > data_.size()) {
    data_.erase(0, start_);
    start_ = 0;
  }
  data_.append(bytes);
  discard();
}

// Drops what has arrived of an oversized frame and remembers the rest: with skip_ at 1000 and 400
// bytes present, 600 remain to be dropped from later appends.
void FrameBuffer::discard() {
  if (skip_ == 0) return;
  std::size_t n = std::min(skip_, data_.size() - start_);
  start_ += n;
  skip_ -= n;
}

// Returns nothing until a whole frame is present, and consumes nothing in that case, so it can be
// called again after more bytes arrive. A frame of length zero gives an empty view, which is not
// the same as no frame.
std::optional<std::string_view> FrameBuffer::next() {
  discard();
  if (skip_ > 0) return std::nullopt;
  if (data_.size() - start_ < 4) return std::nullopt;
  auto b = reinterpret_cast<const unsigned char*>(data_.data() + start_);
  std::uint32_t n = (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) |
                    (std::uint32_t(b[2]) << 8) | std::uint32_t(b[3]);
  if (n > kMaxFrameSize) {
    // Looks at no more than 16 bytes of the body for the message id, so the error can name the
    // message. If the id's NUL has not arrived yet, it stays -1.
    std::string_view head(data_.data() + start_ + 4, std::min<std::size_t>(data_.size() - start_ - 4, 16));
    int msgId = -1;
    auto nul = head.find('\0');
    if (nul != std::string_view::npos)
      if (auto id = parseLong(head.substr(0, nul)); id && *id >= 0 && *id <= 100000) msgId = static_cast<int>(*id);
    // The position and skip count are updated before the throw, so a caller that catches the error
    // can go on calling next() and will continue at the following frame.
    start_ += 4;
    skip_ = n;
    discard();
    throw DecodeError(msgId, "frame of " + std::to_string(n) + " bytes is over the limit of " +
                                 std::to_string(kMaxFrameSize));
  }
  if (data_.size() - start_ - 4 < n) return std::nullopt;
  std::string_view payload(data_.data() + start_ + 4, n);
  start_ += 4 + n;
  return payload;
}

std::optional<std::int64_t> parseLong(std::string_view text) {
  if (std::int64_t fast; detail::fastLong(text, fast)) return fast;
  // from_chars does not accept a leading plus sign.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size() || text.empty()) {
    // Integers sometimes come as "12.0": accept a whole-valued double.
    auto d = parseDouble(text);
    // "12.0" gives 12 and "12.5" is refused. The 9.2e18 limit lies just under the int64 range, so
    // the cast cannot overflow; it also turns away infinity, which passes the floor test.
    if (!d || std::floor(*d) != *d || std::fabs(*d) > 9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(*d);
  }
  return v;
}

std::optional<double> parseDouble(std::string_view text) {
  if (text.empty()) return std::nullopt;
  if (double fast; detail::fastDouble(text, fast)) return fast;
  if (text == "Infinity" || text == "inf") return std::numeric_limits<double>::infinity();
  if (text == "-Infinity" || text == "-inf") return -std::numeric_limits<double>::infinity();
  if (text.front() == '+') text.remove_prefix(1);
  double v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  // A number too large for a double gives no value rather than infinity; doubleMaxSlow depends on
  // this to recognise an overlong sentinel.
  if (r.ec == std::errc::result_out_of_range) return std::nullopt;
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
  if (std::isnan(v)) return std::nullopt;
  return v;
}

// Takes the id at once, so the first read by the caller gets the field after it. Until the id is
// known, errors carry -1.
FieldReader::FieldReader(std::string_view payload) : payload_(payload) {
  if (payload_.empty()) throw DecodeError(-1, "empty message");
  auto text = take();
  std::int64_t fast;
  auto id = detail::fastLong(text, fast) ? std::optional<std::int64_t>(fast) : parseLong(text);
  if (!id || *id < 0 || *id > 100000) throw DecodeError(-1, "message id is not a number");
  msgId_ = static_cast<int>(*id);
}

// Counts the fields left without moving the read position.
std::size_t FieldReader::remaining() const {
  if (pos_ >= payload_.size()) return 0;
  std::size_t n = 0, p = pos_;
  while (p < payload_.size()) {
    auto end = payload_.find('\0', p);
    ++n;
    if (end == std::string_view::npos) break;
    p = end + 1;
  }
  return n;
}

void FieldReader::fail(const std::string& what) const {
  throw DecodeError(msgId_, "message " + std::to_string(msgId_) + " field " +
                                std::to_string(field_) + ": " + what);
}

void FieldReader::truncated() const { fail("message is truncated"); }


void FieldReader::skip(std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) take();
}

// An empty field reads as 0; only text that is present but not an integer fails.
std::int64_t FieldReader::readLong() {
  auto t = take();
  if (t.empty()) return 0;
  auto v = parseLong(t);
  if (!v) fail("'" + std::string(t.substr(0, 40)) + "' is not an integer");
  return *v;
}

// Gets text that was already taken, so it does not move the reader. 2147483648 fails here instead
// of wrapping.
int FieldReader::intSlow(std::string_view t) const {
  auto v = parseLong(t);
  if (!v || *v < std::numeric_limits<int>::min() || *v > std::numeric_limits<int>::max())
    fail("'" + std::string(t.substr(0, 40)) + "' is not an integer");
  return static_cast<int>(*v);
}

double FieldReader::doubleSlow(std::string_view t) const {
  auto v = parseDouble(t);
  if (!v) fail("'" + std::string(t.substr(0, 40)) + "' is not a number");
  return *v;
}

bool FieldReader::readBool() {
  auto t = take();
  if (t.empty() || t == "0" || t == "false" || t == "False") return false;
  if (t == "true" || t == "True") return true;
  // Any other integer counts as true unless it is zero, so "2" is true and "00" is false.
  auto v = parseLong(t);
  if (!v) fail("'" + std::string(t.substr(0, 40)) + "' is not a boolean");
  return *v != 0;
}

std::optional<int> FieldReader::readIntMax() {
  auto t = take();
  if (t.empty()) return std::nullopt;
  auto v = parseLong(t);
  if (!v || *v < std::numeric_limits<int>::min()) fail("'" + std::string(t.substr(0, 40)) + "' is not an integer");
  // Everything from the int sentinel upwards means unset, so a 64-bit maximum is accepted as well.
  // Values below the int range are still errors.
  if (*v >= UNSET_INTEGER) return std::nullopt;
  return static_cast<int>(*v);
}

std::optional<double> FieldReader::doubleMaxSlow() {
  auto t = take();
  if (t.empty()) return std::nullopt;
  auto v = parseDouble(t);
  if (!v) {
    // The sentinel may come slightly over DBL_MAX in text ("1.7976931348623157E308" rounds fine,
    // but some writers add digits): treat an overflowing positive number as unset.
    if (t.size() > 300 || t.find("E308") != std::string_view::npos ||
        t.find("e+308") != std::string_view::npos)
      return std::nullopt;
    fail("'" + std::string(t.substr(0, 40)) + "' is not a number");
  }
  if (*v == UNSET_DOUBLE) return std::nullopt;
  return v;
}

std::optional<double> FieldReader::decimalSlow() {
  auto t = take();
  if (t.empty()) return std::nullopt;
  // Compared as text before parsing, since "2147483647" would otherwise read as a real quantity.
  // It is ten characters long, so the size test spares short numbers the comparisons.
  if (t.size() >= 10 && (t == UNSET_DECIMAL_TEXT || t == "2147483647" || t == "9223372036854775807" ||
                         t == "1.7976931348623157E308" || t == "1.7976931348623157e+308"))
    return std::nullopt;
  auto v = parseDouble(t);
  if (!v) fail("'" + std::string(t.substr(0, 40)) + "' is not a decimal");
  if (*v == UNSET_DOUBLE) return std::nullopt;
  return v;
}

}  // namespace tws
