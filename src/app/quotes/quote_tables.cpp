#include "app/quotes/quote_tables.h"

namespace app {

const std::unordered_map<std::string, int>& FUT_ORD() {
  static const std::unordered_map<std::string, int> table = [] {
    std::unordered_map<std::string, int> t;
    for (const char* s : {"RTY", "RUT", "M2K"}) t[s] = -10;
    for (const char* s : {"MES", "ES", "SPX", "NANOS"}) t[s] = -9;
    for (const char* s : {"NDX", "COMP", "NQ", "MNQ"}) t[s] = -8;
    for (const char* s : {"MYM", "YM", "DJI"}) t[s] = -7;
    for (const char* s : {"SPY", "IWM", "QQQ", "DIA"}) t[s] = -6;
    return t;
  }();
  return table;
}

const std::array<char, 256>& ATOZTOA_TABLE() {
  static const std::array<char, 256> table = [] {
    std::array<char, 256> t{};
    for (size_t i = 0; i < t.size(); ++i) t[i] = static_cast<char>(i);
    for (size_t i = 0; i < ATOZ.size(); ++i) t[static_cast<unsigned char>(ATOZ[i])] = ZTOA[i];
    return t;
  }();
  return table;
}

const std::vector<std::string>& MONEY_COLORS() {
  // The ramp's first 25 and last 25 stops.
  static const std::vector<std::string> colors = {
      "#8B0000", "#A00000", "#B50000", "#CA0000", "#DF0000", "#F00000", "#FF1500", "#FF2A00", "#FF4000",
      "#FF5500", "#FF6B00", "#FF8000", "#FF9500", "#FFAA00", "#FFBF00", "#FFD500", "#FFEA00", "#FFFF00",
      "#E5FF00", "#CCFF00", "#B3FF00", "#99FF00", "#80FF00", "#66FF00", "#4DFF00", "#00FF99", "#00FFB3",
      "#00FFCC", "#00E5B3", "#00CC99", "#00B380", "#009966", "#00804D", "#006633", "#004D1A", "#003300",
      "#002200", "#001100", "#000000", "#001100", "#002200", "#003300", "#004D00", "#006600", "#008000",
      "#009900", "#00B200", "#00CC00", "#00E600", "#00FF00"};
  return colors;
}

}  // namespace app
