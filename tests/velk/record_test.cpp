// Records held as values: what each kind of member becomes in the field list,
// how a handle shares or points into its record, and the printed forms.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "velk/record.h"

using velk::Value;

namespace shop {

struct Leg {
  int id = 0;
  std::string repr() const { return "Leg#" + std::to_string(id); }
};
void recordFields(const Leg& l, velk::Fields& f) { f("id", l.id); }

enum class Side { Buy = 1, Sell = 2 };

struct Ticket {
  bool open = true;
  double price = 1.5;
  std::string note = "n";
  std::optional<int> qty;
  std::vector<Leg> legs{{1}, {2}};
  std::pair<double, double> range{1.0, 2.0};
  std::variant<std::string, velk::Decimal> size = velk::Decimal::fromString("2.50");
  std::shared_ptr<Leg> shared = std::make_shared<Leg>(Leg{9});
  std::chrono::system_clock::time_point when = std::chrono::sys_days{std::chrono::year{2024} / 1 / 2};
  Side side = Side::Sell;
  Value extra = velk::List{1, "x"};
};
void recordFields(const Ticket& t, velk::Fields& f) {
  f("open", t.open)("price", t.price)("note", t.note)("qty", t.qty)("legs", t.legs)("range", t.range)("size", t.size)(
      "shared", t.shared)("when", t.when)("side", t.side)("extra", t.extra);
}

// A list-like record: it stands for its items.
struct Basket {
  std::vector<Leg> legs{{4}, {5}};
  int tag = 1;
};
void recordFields(const Basket& b, velk::Fields& f) { f.items(b.legs); }

}  // namespace shop

namespace {

Value fieldsOf(const Value& v) { return v.asObject().fields(v.asObject().ptr); }

}  // namespace

TEST(VelkRecord, MembersBecomeValues) {
  Value t = velk::record(shop::Ticket{});
  Value fields = fieldsOf(t);
  const velk::Map& m = fields.asMap();
  std::vector<std::string> names;
  for (const auto& [k, v] : m) names.push_back(k.asText());
  EXPECT_EQ(names, (std::vector<std::string>{"open", "price", "note", "qty", "legs", "range", "size", "shared", "when",
                                             "side", "extra"}));
  struct Case {
    const char* field;
    const char* repr;
  } cases[] = {
      {"open", "True"},
      {"price", "1.5"},
      {"note", "'n'"},
      {"qty", "None"},
      {"legs", "[Leg#1, Leg#2]"},
      {"range", "(1.0, 2.0)"},
      {"size", "Decimal('2.50')"},
      {"shared", "Leg#9"},
      {"side", "2"},
      {"extra", "[1, 'x']"},
  };
  for (const auto& c : cases) EXPECT_EQ(m.at(Value(c.field)).repr(), c.repr) << c.field;
  const Value& when = m.at(Value("when"));
  ASSERT_EQ(when.kind(), Value::Kind::DateTime);
  EXPECT_EQ(velk::isoText(when.asDateTime()), "2024-01-02T00:00:00+00:00");
}

TEST(VelkRecord, HandlesShareOrPointIntoTheirRecord) {
  auto ticket = std::make_shared<shop::Ticket>();
  Value handle = velk::record(ticket);
  EXPECT_EQ(handle.objectAs<shop::Ticket>(), ticket.get());
  Value legs = fieldsOf(handle).asMap().at(Value("legs"));
  // A member's handle points at the member itself and keeps the whole record alive.
  EXPECT_EQ(legs.asList()[0].objectAs<shop::Leg>(), &ticket->legs[0]);
  std::weak_ptr<shop::Ticket> weak = ticket;
  ticket.reset();
  handle = Value();
  EXPECT_FALSE(weak.expired());
  EXPECT_EQ(legs.asList()[1].repr(), "Leg#2");
  legs = Value();
  EXPECT_TRUE(weak.expired());
  // A shared member is shared, not copied.
  auto t2 = std::make_shared<shop::Ticket>();
  EXPECT_EQ(fieldsOf(velk::record(t2)).asMap().at(Value("shared")).objectAs<shop::Leg>(), t2->shared.get());
}

TEST(VelkRecord, ListLikeRecordAndPrintedForms) {
  Value basket = velk::record(shop::Basket{});
  EXPECT_EQ(fieldsOf(basket).repr(), "[Leg#4, Leg#5]");
  EXPECT_EQ(basket.repr(), "Basket([Leg#4, Leg#5])");
  EXPECT_EQ(velk::record(shop::Leg{3}).repr(), "Leg#3");  // its own form
  EXPECT_EQ(velk::recordName(typeid(shop::Ticket)), "Ticket");
  shop::Ticket t;
  t.legs.clear();
  t.extra = Value();
  t.shared.reset();
  EXPECT_EQ(velk::record(t).repr(),
            "Ticket(open=True, price=1.5, note='n', qty=None, legs=[], range=(1.0, 2.0), size=Decimal('2.50'), "
            "shared=None, when=ZonedDateTime(2024-01-02 00:00:00+00:00[UTC]), side=2, extra=None)");
}
