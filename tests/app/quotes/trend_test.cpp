#include "app/quotes/trend.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

velk::Frame table(std::vector<double> values) {
  std::vector<velk::Value> cells, labels;
  for (size_t i = 0; i < values.size(); ++i) {
    cells.push_back(std::isnan(values[i]) ? velk::Frame::missing() : velk::Value(values[i]));
    labels.push_back(velk::Value(static_cast<int64_t>(i * 60)));
  }
  velk::Frame f;
  f.addColumn("ema", cells);
  f.setIndex(labels);
  return f;
}

double metric(const velk::Map& a, const char* key) { return a.findText("metrics")->asMap().findText(key)->asFloat(); }
double component(const velk::Map& a, const char* key) {
  return a.findText("components")->asMap().findText(key)->asFloat();
}

}  // namespace

TEST(TrendStrength, SteadyRise) {
  auto a = app::analyze_trend_strength(table({10, 9, 8, 7, 6}));
  EXPECT_EQ(a.findText("trend_phase")->asText(), "STRONGLY UP");
  EXPECT_EQ(a.findText("metrics")->asMap().findText("direction")->asText(), "UP");
  EXPECT_DOUBLE_EQ(metric(a, "strength"), 2.5);
  EXPECT_DOUBLE_EQ(metric(a, "consistency"), 100);
  EXPECT_DOUBLE_EQ(metric(a, "acceleration"), 1.0);
  EXPECT_EQ(velk::Value(a.findText("changes")->asMap()).repr().substr(0, 46),
            "{60: {'change': 1.0, 'pct_change': 11.11111111");
  EXPECT_EQ(app::generate_trend_summary(table({10, 9, 8, 7, 6})),
            "The trend is currently in a STRONGLY UP phase with strong momentum. The movement is consistent across "
            "timeframes and is accelerating. The trend shows short-term upward, medium-term upward, long-term upward "
            "movement.");
}

TEST(TrendStrength, TurningAndFlat) {
  auto a = app::analyze_trend_strength(table({10, 9, 9, 9, 15, 15}));
  EXPECT_EQ(a.findText("trend_phase")->asText(), "TURNING UP");
  EXPECT_DOUBLE_EQ(metric(a, "strength"), 1.4);
  EXPECT_DOUBLE_EQ(metric(a, "consistency"), 40);
  EXPECT_NEAR(metric(a, "acceleration"), -1.8, 1e-12);
  EXPECT_EQ(component(a, "medium_term"), 1.0);
  EXPECT_EQ(app::generate_trend_summary(table({10, 9, 9, 9, 15, 15})),
            "The trend is currently in a TURNING UP phase with strong momentum. The movement is inconsistent across "
            "timeframes and is decelerating. The trend shows short-term upward, medium-term upward, long-term "
            "downward movement.");

  auto flat = app::analyze_trend_strength(table({10, 9, 11}));
  EXPECT_EQ(flat.findText("metrics")->asMap().findText("direction")->asText(), "DOWN");
  EXPECT_EQ(metric(flat, "strength"), 0);
  EXPECT_EQ(metric(flat, "consistency"), 0);
  EXPECT_DOUBLE_EQ(metric(flat, "acceleration"), -2.0);
  EXPECT_EQ(flat.findText("trend_phase")->asText(), "STRONGLY UP");
}

TEST(TrendStrength, MissingValuesAndErrors) {
  auto a = app::analyze_trend_strength(table({10, NAN, 8, 7}));
  EXPECT_EQ(a.findText("changes")->asMap().size(), 2u);
  EXPECT_DOUBLE_EQ(metric(a, "strength"), 2.5);
  EXPECT_THROW(app::analyze_trend_strength(table({10})), std::invalid_argument);
  EXPECT_THROW(app::analyze_trend_strength(table({10, NAN})), std::invalid_argument);
  EXPECT_THROW(app::analyze_trend_strength(table({10, 9}), "ema", std::vector<velk::Value>{velk::Value(7)}),
               velk::FrameError);
  auto chosen = app::analyze_trend_strength(table({10, 9, 8}), "ema", std::vector<velk::Value>{velk::Value(120)});
  EXPECT_DOUBLE_EQ(metric(chosen, "strength"), 2);
}
