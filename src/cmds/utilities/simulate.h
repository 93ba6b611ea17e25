// Command: simulate
//
// Category: Utilities
#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "cmds/base.h"
#include "tws/objects.h"

namespace cmds {

class IOpSimulate : public IOp {
 public:
  static constexpr std::string_view kClassName = "IOpSimulate";
  static constexpr std::string_view kSource = __FILE__;
  static constexpr std::string_view kModule = "korvane.cmds.utilities.simulate";
  static constexpr std::string_view kHelp =
      "Simulate events for testing event handlers.\n\n"
      "    Usage:\n"
      "        simulate <category> [params...]\n\n"
      "    Arguments:\n"
      "        * category: Event category to simulate (e.g., 'commission')\n"
      "        * params: Additional parameters as key=value pairs\n\n"
      "    Returns:\n"
      "        None (triggers event handlers directly)\n\n"
      "    Examples:\n"
      "        # Simulate a commission event\n"
      "        simulate commission qty=5 price=6.47\n\n"
      "        # Simulate another event type\n"
      "        simulate execution\n"
      "    ";

  using IOp::IOp;
  std::vector<velk::DArg> argmap() const override;
  velk::Awaitable<velk::Value> run() override;
};

// Where simulate draws its order ids and commissions from: seeded once from
// the system's entropy; tests reseed it for repeatable draws.
std::mt19937_64& simulateRandom();

// Every word paired with the word right after it; a word seen again takes
// its later successor, and the last word has none.
std::map<std::string, std::string> pairWords(const std::vector<std::string>& words);

// The execution id of one simulated fill: the fixed broker-style id with a
// suffix of the run (its time in microseconds and a per-process count), so
// that every run's commission counts once, across restarts too.
std::string simulatedExecId(int64_t unixMicros, uint64_t run);

// The fixed option trade of the commission event and its fill: `shares` at
// `price` on `side`, under the drawn order id and commission.
struct CommissionEvent {
  tws::Trade trade;
  tws::Fill fill;
};
void buildCommissionEvent(CommissionEvent& ev, int orderId, double shares, double price, const std::string& side,
                          double commission, const std::string& execId);

}  // namespace cmds
