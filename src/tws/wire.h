// The broker socket protocol's framing and field layer, shared by the client
// and the fake gateway: length-prefixed frames, NUL-terminated fields, the
// handshake text, the protocol's unset sentinels and the message ids.
//
// Stable interface. Frames on the wire:
//   frame    = u32 big-endian payload length, then payload
//   payload  = field*, every field terminated by one NUL byte
//   handshake (client -> server) = "API\0" then one frame whose payload is the
//              bare text "v157..178" (no NUL), optionally followed by " " and
//              connect options.
//   first server frame = fields [serverVersion, connectionTime].
// No I/O here: only bytes in, bytes out (so it builds without Asio).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tws {

inline constexpr int kMinClientVersion = 157;
inline constexpr int kMaxClientVersion = 178;
inline constexpr std::string_view kApiPrefix{"API\0", 4};
inline constexpr std::string_view kVersionRange = "v157..178";
inline constexpr std::size_t kMaxFrameSize = 16u * 1024u * 1024u;

// Values the protocol uses for "not set".
inline constexpr double UNSET_DOUBLE = std::numeric_limits<double>::max();
inline constexpr int UNSET_INTEGER = std::numeric_limits<int>::max();
inline constexpr std::int64_t UNSET_LONG = std::numeric_limits<std::int64_t>::max();
// 2**127 - 1 as text: the unset decimal (sizes at server versions with decimal sizes).
inline constexpr std::string_view UNSET_DECIMAL_TEXT = "170141183460469231731687303715884105727";

// Server versions where fields appear or change (gates used by the codecs).
namespace sv {
inline constexpr int PRICE_MGMT_ALGO = 151;
inline constexpr int DURATION = 158;
inline constexpr int MARKET_DATA_IN_SHARES = 159;
inline constexpr int POST_TO_ATS = 160;
inline constexpr int WSHE_CALENDAR = 161;
inline constexpr int AUTO_CANCEL_PARENT = 162;
inline constexpr int FRACTIONAL_SIZE_SUPPORT = 163;
inline constexpr int SIZE_RULES = 164;
inline constexpr int HISTORICAL_SCHEDULE = 165;
inline constexpr int ADVANCED_ORDER_REJECT = 166;
inline constexpr int USER_INFO = 167;
inline constexpr int CRYPTO_AGGREGATED_TRADES = 168;
inline constexpr int MANUAL_ORDER_TIME = 169;
inline constexpr int PEGBEST_PEGMID_OFFSETS = 170;
inline constexpr int WSH_EVENT_DATA_FILTERS = 171;
inline constexpr int IPO_PRICES = 172;
inline constexpr int WSH_EVENT_DATA_FILTERS_DATE = 173;
inline constexpr int BOND_ISSUERID = 176;
inline constexpr int FA_PROFILE_DESUPPORT = 177;
inline constexpr int PENDING_PRICE_REVISION = 178;
inline constexpr int BOND_TRADING_HOURS = 188;
}  // namespace sv

// Messages the server sends.
namespace in {
enum : int {
  TICK_PRICE = 1, TICK_SIZE = 2, ORDER_STATUS = 3, ERR_MSG = 4, OPEN_ORDER = 5,
  ACCT_VALUE = 6, PORTFOLIO_VALUE = 7, ACCT_UPDATE_TIME = 8, NEXT_VALID_ID = 9,
  CONTRACT_DATA = 10, EXECUTION_DATA = 11, MARKET_DEPTH = 12, MARKET_DEPTH_L2 = 13,
  NEWS_BULLETINS = 14, MANAGED_ACCTS = 15, RECEIVE_FA = 16, HISTORICAL_DATA = 17,
  BOND_CONTRACT_DATA = 18, SCANNER_PARAMETERS = 19, SCANNER_DATA = 20,
  TICK_OPTION_COMPUTATION = 21, TICK_GENERIC = 45, TICK_STRING = 46, TICK_EFP = 47,
  CURRENT_TIME = 49, REAL_TIME_BARS = 50, FUNDAMENTAL_DATA = 51, CONTRACT_DATA_END = 52,
  OPEN_ORDER_END = 53, ACCT_DOWNLOAD_END = 54, EXECUTION_DATA_END = 55,
  DELTA_NEUTRAL_VALIDATION = 56, TICK_SNAPSHOT_END = 57, MARKET_DATA_TYPE = 58,
  COMMISSION_REPORT = 59, POSITION_DATA = 61, POSITION_END = 62, ACCOUNT_SUMMARY = 63,
  ACCOUNT_SUMMARY_END = 64, VERIFY_MESSAGE_API = 65, VERIFY_COMPLETED = 66,
  DISPLAY_GROUP_LIST = 67, DISPLAY_GROUP_UPDATED = 68, VERIFY_AND_AUTH_MESSAGE_API = 69,
  VERIFY_AND_AUTH_COMPLETED = 70, POSITION_MULTI = 71, POSITION_MULTI_END = 72,
  ACCOUNT_UPDATE_MULTI = 73, ACCOUNT_UPDATE_MULTI_END = 74,
  SECURITY_DEFINITION_OPTION_PARAMETER = 75, SECURITY_DEFINITION_OPTION_PARAMETER_END = 76,
  SOFT_DOLLAR_TIERS = 77, FAMILY_CODES = 78, SYMBOL_SAMPLES = 79, MKT_DEPTH_EXCHANGES = 80,
  TICK_REQ_PARAMS = 81, SMART_COMPONENTS = 82, NEWS_ARTICLE = 83, TICK_NEWS = 84,
  NEWS_PROVIDERS = 85, HISTORICAL_NEWS = 86, HISTORICAL_NEWS_END = 87, HEAD_TIMESTAMP = 88,
  HISTOGRAM_DATA = 89, HISTORICAL_DATA_UPDATE = 90, REROUTE_MKT_DATA_REQ = 91,
  REROUTE_MKT_DEPTH_REQ = 92, MARKET_RULE = 93, PNL = 94, PNL_SINGLE = 95,
  HISTORICAL_TICKS = 96, HISTORICAL_TICKS_BID_ASK = 97, HISTORICAL_TICKS_LAST = 98,
  TICK_BY_TICK = 99, ORDER_BOUND = 100, COMPLETED_ORDER = 101, COMPLETED_ORDERS_END = 102,
  REPLACE_FA_END = 103, WSH_META_DATA = 104, WSH_EVENT_DATA = 105,
  HISTORICAL_SCHEDULE = 106, USER_INFO = 107,
};
}  // namespace in

// Messages the client sends.
namespace out {
enum : int {
  REQ_MKT_DATA = 1, CANCEL_MKT_DATA = 2, PLACE_ORDER = 3, CANCEL_ORDER = 4,
  REQ_OPEN_ORDERS = 5, REQ_ACCT_DATA = 6, REQ_EXECUTIONS = 7, REQ_IDS = 8,
  REQ_CONTRACT_DATA = 9, REQ_MKT_DEPTH = 10, CANCEL_MKT_DEPTH = 11, REQ_NEWS_BULLETINS = 12,
  CANCEL_NEWS_BULLETINS = 13, SET_SERVER_LOGLEVEL = 14, REQ_AUTO_OPEN_ORDERS = 15,
  REQ_ALL_OPEN_ORDERS = 16, REQ_MANAGED_ACCTS = 17, REQ_FA = 18, REPLACE_FA = 19,
  REQ_HISTORICAL_DATA = 20, EXERCISE_OPTIONS = 21, REQ_SCANNER_SUBSCRIPTION = 22,
  CANCEL_SCANNER_SUBSCRIPTION = 23, REQ_SCANNER_PARAMETERS = 24, CANCEL_HISTORICAL_DATA = 25,
  REQ_CURRENT_TIME = 49, REQ_REAL_TIME_BARS = 50, CANCEL_REAL_TIME_BARS = 51,
  REQ_FUNDAMENTAL_DATA = 52, CANCEL_FUNDAMENTAL_DATA = 53, REQ_CALC_IMPLIED_VOLAT = 54,
  REQ_CALC_OPTION_PRICE = 55, CANCEL_CALC_IMPLIED_VOLAT = 56, CANCEL_CALC_OPTION_PRICE = 57,
  REQ_GLOBAL_CANCEL = 58, REQ_MARKET_DATA_TYPE = 59, REQ_POSITIONS = 61,
  REQ_ACCOUNT_SUMMARY = 62, CANCEL_ACCOUNT_SUMMARY = 63, CANCEL_POSITIONS = 64,
  VERIFY_REQUEST = 65, VERIFY_MESSAGE = 66, QUERY_DISPLAY_GROUPS = 67,
  SUBSCRIBE_TO_GROUP_EVENTS = 68, UPDATE_DISPLAY_GROUP = 69,
  UNSUBSCRIBE_FROM_GROUP_EVENTS = 70, START_API = 71, VERIFY_AND_AUTH_REQUEST = 72,
  VERIFY_AND_AUTH_MESSAGE = 73, REQ_POSITIONS_MULTI = 74, CANCEL_POSITIONS_MULTI = 75,
  REQ_ACCOUNT_UPDATES_MULTI = 76, CANCEL_ACCOUNT_UPDATES_MULTI = 77,
  REQ_SEC_DEF_OPT_PARAMS = 78, REQ_SOFT_DOLLAR_TIERS = 79, REQ_FAMILY_CODES = 80,
  REQ_MATCHING_SYMBOLS = 81, REQ_MKT_DEPTH_EXCHANGES = 82, REQ_SMART_COMPONENTS = 83,
  REQ_NEWS_ARTICLE = 84, REQ_NEWS_PROVIDERS = 85, REQ_HISTORICAL_NEWS = 86,
  REQ_HEAD_TIMESTAMP = 87, REQ_HISTOGRAM_DATA = 88, CANCEL_HISTOGRAM_DATA = 89,
  CANCEL_HEAD_TIMESTAMP = 90, REQ_MARKET_RULE = 91, REQ_PNL = 92, CANCEL_PNL = 93,
  REQ_PNL_SINGLE = 94, CANCEL_PNL_SINGLE = 95, REQ_HISTORICAL_TICKS = 96,
  REQ_TICK_BY_TICK_DATA = 97, CANCEL_TICK_BY_TICK_DATA = 98, REQ_COMPLETED_ORDERS = 99,
  REQ_WSH_META_DATA = 100, CANCEL_WSH_META_DATA = 101, REQ_WSH_EVENT_DATA = 102,
  CANCEL_WSH_EVENT_DATA = 103, REQ_USER_INFO = 104,
};
}  // namespace out

// A frame or field that does not decode. msgId is the message's id when it
// was readable, else -1.
class DecodeError : public std::runtime_error {
 public:
  DecodeError(int msgId, const std::string& what) : std::runtime_error(what), msgId(msgId) {}
  int msgId;
};

// Text forms the protocol uses for numbers: doubles in the shortest form
// that reads back to the same value ("1.5", "100", "1e-07", "Infinity").
std::string formatDouble(double v);

// Builds one message's payload field by field.
class FieldWriter {
 public:
  FieldWriter& add(std::string_view text);
  FieldWriter& add(const char* text) { return add(std::string_view(text)); }
  FieldWriter& add(const std::string& text) { return add(std::string_view(text)); }
  FieldWriter& add(int v);
  FieldWriter& add(long v) { return add(static_cast<long long>(v)); }
  FieldWriter& add(long long v);
  FieldWriter& add(double v);
  FieldWriter& add(bool v);  // "1" / "0"
  // Numbers that may be unset: UNSET_INTEGER / UNSET_DOUBLE / nullopt are sent empty.
  FieldWriter& addMax(int v);
  FieldWriter& addMax(double v);
  FieldWriter& addMax(std::optional<double> v);
  FieldWriter& addMax(std::optional<int> v);
  // A size or quantity as decimal text; nullopt (unset) is sent empty.
  FieldWriter& addDecimal(std::optional<double> v);

  const std::string& payload() const { return payload_; }
  // The length-prefixed frame of the payload built so far.
  std::string frame() const;

 private:
  std::string payload_;
};

// Length prefix plus payload.
std::string encodeFrame(std::string_view payload);
// Splits a payload into its fields (the terminating NUL of the last field ends it;
// a payload without a final NUL still yields its last field).
std::vector<std::string_view> splitFields(std::string_view payload);
// "API\0" + frame("v157..178" [+ " " + options]).
std::string handshakeBytes(std::string_view connectOptions = {});

// Accumulates received bytes and yields complete frame payloads. A frame whose
// length is over kMaxFrameSize makes next() throw DecodeError once (with the
// message id when its first field is already buffered); its bytes are then
// discarded as they arrive, never buffered, and the frames after it are
// yielded as usual.
class FrameBuffer {
 public:
  void append(std::string_view bytes);
  // The next complete payload, valid until the next append/next call.
  std::optional<std::string_view> next();
  std::size_t buffered() const { return data_.size() - start_; }

 private:
  void discard();
  std::string data_;
  std::size_t start_ = 0;
  std::size_t skip_ = 0;  // bytes of an oversized frame still to drop
};

namespace detail {

// Plain decimal digits (optionally signed), the common case on the wire.
inline bool fastLong(std::string_view t, std::int64_t& out) {
  std::size_t i = 0;
  bool neg = false;
  if (!t.empty() && (t[0] == '-' || t[0] == '+')) {
    neg = t[0] == '-';
    i = 1;
  }
  if (i >= t.size() || t.size() - i > 18) return false;
  std::int64_t v = 0;
  for (; i < t.size(); ++i) {
    unsigned d = static_cast<unsigned char>(t[i]) - '0';
    if (d > 9) return false;
    v = v * 10 + d;
  }
  out = neg ? -v : v;
  return true;
}

// "123.45"-style numbers with at most 15 significant digits: the mantissa and
// the power of ten are exact doubles, so one division rounds correctly.
inline bool fastDouble(std::string_view t, double& out) {
  static constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8,
                                      1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  std::size_t i = 0;
  bool neg = false;
  if (!t.empty() && t[0] == '-') {
    neg = true;
    i = 1;
  }
  std::int64_t mant = 0;
  int digits = 0, frac = -1;
  bool any = false;
  for (; i < t.size(); ++i) {
    char c = t[i];
    if (c == '.') {
      if (frac >= 0) return false;
      frac = 0;
      continue;
    }
    unsigned d = static_cast<unsigned char>(c) - '0';
    if (d > 9) return false;
    any = true;
    if (mant != 0 || d != 0) ++digits;
    if (digits > 15) return false;
    mant = mant * 10 + d;
    if (frac >= 0) ++frac;
  }
  if (!any || frac > 15) return false;
  double v = static_cast<double>(mant);
  if (frac > 0) v /= kPow10[frac];
  out = neg ? -v : v;
  return true;
}

}  // namespace detail

// Typed reads over one received payload. The message id is read on
// construction; every failed read throws DecodeError with that id.
class FieldReader {
 public:
  explicit FieldReader(std::string_view payload);

  int msgId() const { return msgId_; }
  bool atEnd() const { return pos_ >= payload_.size(); }
  std::size_t remaining() const;  // fields not yet read
  // Bytes not yet read: at least the fields not yet read, as each takes one.
  std::size_t bytesLeft() const { return pos_ < payload_.size() ? payload_.size() - pos_ : 0; }

  std::string_view view() { return take(); }  // next field as it stands
  std::string str() { return std::string(view()); }
  int readInt() {                    // empty -> 0
    auto t = take();
    std::int64_t v;
    if (t.empty()) return 0;
    if (detail::fastLong(t, v) && v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max())
      return static_cast<int>(v);
    return intSlow(t);
  }
  std::int64_t readLong();           // empty -> 0
  double readDouble() {              // empty -> 0; "Infinity" -> inf
    auto t = take();
    double v;
    if (t.empty()) return 0.0;
    if (detail::fastDouble(t, v)) return v;
    return doubleSlow(t);
  }
  bool readBool();                   // "0"/"1" (also "true"/"false"); empty -> false
  std::optional<int> readIntMax();   // empty or UNSET_INTEGER -> nullopt
  std::optional<double> readDoubleMax() {  // empty or UNSET_DOUBLE -> nullopt
    return readOptional<16, &FieldReader::doubleMaxSlow>();
  }
  // A decimal size: empty, the unset decimal, UNSET_INTEGER/UNSET_LONG/UNSET_DOUBLE texts -> nullopt.
  std::optional<double> readDecimal() { return readOptional<10, &FieldReader::decimalSlow>(); }
  void skip(std::size_t n = 1);

  [[noreturn]] void fail(const std::string& what) const;

 private:
  std::string_view take() {
    if (pos_ >= payload_.size()) truncated();
    const char* start = payload_.data() + pos_;
    const char* end = payload_.data() + payload_.size();
    const char* p = start;
    while (p != end && *p != '\0') ++p;
    pos_ = static_cast<std::size_t>(p - payload_.data()) + 1;
    ++field_;
    return std::string_view(start, static_cast<std::size_t>(p - start));
  }
  // A short plain number is read at once; any other text (the unset
  // sentinels among them) goes to slow, which reads the field again.
  template <std::size_t FastBelow, std::optional<double> (FieldReader::*slow)()>
  std::optional<double> readOptional() {
    std::size_t mark = pos_, markField = field_;
    auto t = take();
    double v;
    if (t.empty()) return std::nullopt;
    if (t.size() < FastBelow && detail::fastDouble(t, v)) return v;
    pos_ = mark;
    field_ = markField;
    return (this->*slow)();
  }
  [[noreturn]] void truncated() const;
  int intSlow(std::string_view t) const;
  std::optional<double> doubleMaxSlow();
  std::optional<double> decimalSlow();
  double doubleSlow(std::string_view t) const;
  std::string_view payload_;
  std::size_t pos_ = 0;    // byte offset of the next field
  std::size_t field_ = 0;  // number of the next field (for messages)
  int msgId_ = -1;
};


// Number parsing shared by the readers (strict: the whole text must be the number).
std::optional<std::int64_t> parseLong(std::string_view text);
std::optional<double> parseDouble(std::string_view text);

}  // namespace tws
