// What the HTTP answers do to a command's result before writing it as JSON:
// the web framework's standard conversion of values that JSON has no form for.
//
//   value                       becomes
//   record (velk::record)       an object of its fields in declaration order,
//                               nested records likewise (a list-like record: its items)
//   Decimal                     a number: whole when its exponent is >= 0 (1E+3 -> 1000),
//                               else the nearest float (1.50 -> 1.5); NaN and
//                               infinities become null, as float ones do
//   DateTime                    ISO 8601 text in its zone
//   duration (timedelta)        its seconds as a float: 5400.0
//   tuple, set                  an array
//   dict                        an object; keys converted alike (a Decimal key
//                               gives its number's text, a DateTime key its ISO text)
//   None, bool, int, float, str unchanged
//
// Values it cannot convert throw EncodeError with a message naming the value:
// an object handle without a field list, a whole number beyond 64 bits, a
// tuple or record used as a dict key, and nesting deeper than kMaxJsonDepth
// levels (a record that holds itself ends there instead of looping).
//
// JsonableWriter writes the same JSON text as toJson(jsonable(v)) without the
// converted copy, straight into a larger text (an answer's envelope), a
// stretch at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "velk/memory_bound.h"
#include "velk/value.h"

namespace gateway {

struct EncodeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The deepest nesting an answer may have (a record counts as one level), as
// the JSON writer of the answers allows.
inline constexpr int kMaxJsonDepth = 254;

velk::Value jsonable(const velk::Value& v);

// A line's result kept as its JSON text (jsonable's forms) for the answer it
// goes into: a tenth of the memory of the values. The writer copies the text
// as it stands; jsonable() and repr() read it back.
velk::Value keptAnswer(std::string json);

// Writes a result into a text that holds what comes before it, a stretch at
// a time, each stretch bounded in values and bytes: a large result is
// written in one stretch on the loop and the rest on a worker. A record is
// read through objects the loop owns, so off the loop a stretch stops before
// each record, to be written by a stretch on the loop. As the text grows past
// the answers' free bytes it takes its share of the answers in flight.
class JsonableWriter {
 public:
  enum class Stop {
    Done,       // the result is written
    Spent,      // the stretch's values or bytes are spent
    AtRecord,   // a record comes next (off the loop)
    PastBound,  // the result's text passed the bound
    Refused,    // the answers in flight cannot hold more
  };

  // `head`: what comes before the result. `bound`: the most bytes the
  // result's own text may have.
  JsonableWriter(velk::Value result, std::string head, size_t bound = SIZE_MAX);
  ~JsonableWriter();
  JsonableWriter(const JsonableWriter&) = delete;
  JsonableWriter& operator=(const JsonableWriter&) = delete;

  // Writes on; `onLoop` lets the stretch read records. Throws EncodeError
  // where jsonable() would.
  Stop write(size_t mostValues, size_t mostBytes, bool onLoop);

  std::string& text() { return out_; }
  size_t resultBytes() const { return out_.size() - headBytes_; }
  // Kept answers written so far: lines of the request.
  size_t keptAnswers() const { return kept_; }
  // The share of the answers in flight the text holds. A share absorbed
  // before the text passed it (the kept lines' own) is a promise: the
  // answer made of those lines is written whatever the bound.
  velk::InFlightHold& hold() { return hold_; }
  void mayPassTheBound() { mayPass_ = true; }
  // The result as it was given, when nothing was written of it.
  velk::Value takeResult();

 private:
  struct Frame;
  void emit(const velk::Value& v, int depth);
  void enter(const velk::Value& v, int depth, std::unique_ptr<velk::Value> owned);
  bool held();

  velk::Value root_;
  std::vector<Frame> frames_;
  std::string out_;
  size_t headBytes_ = 0;
  size_t bound_ = SIZE_MAX;
  bool large_ = false;  // more than one stretch on the loop: let go of off it
  size_t kept_ = 0;
  velk::InFlightHold hold_;
  bool mayPass_ = false;
};

}  // namespace gateway
