// The field lists of the broker records: names in declaration order, the
// members that are ours alone left out, and times in the forms the broker gave.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "tws/bars.h"
#include "tws/news.h"
#include "tws/objects.h"
#include "velk/record.h"

using velk::Value;

namespace {

Value fieldsOf(const Value& v) { return v.asObject().fields(v.asObject().ptr); }

std::vector<std::string> names(const Value& record) {
  std::vector<std::string> out;
  const Value fields = fieldsOf(record);
  for (const auto& [k, v] : fields.asMap()) out.push_back(k.asText());
  return out;
}

std::string fieldText(const Value& record, const char* name) {
  const Value fields = fieldsOf(record);
  const Value& v = fields.asMap().at(Value(name));
  return v.kind() == Value::Kind::DateTime ? velk::isoText(v.asDateTime()) : v.str();
}

tws::Time at(int y, unsigned m, unsigned d, int hh, int mm) {
  using namespace std::chrono;
  return sys_days{year{y} / month{m} / day{d}} + hours{hh} + minutes{mm};
}

}  // namespace

TEST(TwsRecordFields, OursAloneAreLeftOut) {
  auto trade = std::make_shared<tws::Trade>();
  EXPECT_EQ(names(velk::record(trade)),
            (std::vector<std::string>{"contract", "order", "orderStatus", "fills", "log", "advancedError"}));
  auto fill = std::make_shared<tws::Fill>();
  EXPECT_EQ(names(velk::record(fill)),
            (std::vector<std::string>{"contract", "execution", "commissionReport", "time"}));
  std::vector<std::string> contract = names(velk::record(tws::Stock("AAPL")));
  EXPECT_EQ(contract.size(), 20u);
  EXPECT_EQ(contract.front(), "secType");
  auto ticker = std::make_shared<tws::Ticker>();
  std::vector<std::string> t = names(velk::record(ticker));
  EXPECT_EQ(std::count(t.begin(), t.end(), "pending") + std::count(t.begin(), t.end(), "updateEvent"), 0);
  EXPECT_EQ(t.front(), "contract");
  EXPECT_EQ(t.back(), "snapshotPermissions");
}

TEST(TwsRecordFields, TimesAsTheBrokerGaveThem) {
  tws::HistoricalNews naive{at(2024, 1, 2, 9, 45), "", "BRFG", "A1", "Headline"};
  tws::HistoricalNews zoned{at(2024, 1, 2, 14, 45), "US/Eastern", "BRFG", "A2", "Headline"};
  EXPECT_EQ(fieldText(velk::record(naive), "time"), "2024-01-02T09:45:00");
  EXPECT_EQ(fieldText(velk::record(zoned), "time"), "2024-01-02T09:45:00-05:00");
  tws::BarData day;
  day.date = at(2024, 1, 2, 0, 0);
  day.dateOnly = true;
  day.timeZone = "US/Eastern";  // a calendar date is not shifted by a zone
  tws::BarData bar;
  bar.date = at(2024, 1, 2, 14, 30);
  EXPECT_EQ(fieldText(velk::record(day), "date"), "2024-01-02");
  EXPECT_EQ(fieldText(velk::record(bar), "date"), "2024-01-02T14:30:00+00:00");
  tws::Execution e;
  e.time = at(2024, 1, 2, 14, 30);
  EXPECT_EQ(fieldText(velk::record(e), "time"), "2024-01-02T14:30:00+00:00");
}
