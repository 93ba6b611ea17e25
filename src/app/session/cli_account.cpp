// The account's live figures: account-summary rows and P&L updates kept in
// `summary` (as delivered) and `accountStatus` (as numbers, with the buying
// power levels and the P&L percentages derived from them).
#include <cmath>
#include <map>
#include <stdexcept>
#include <string>

#include "app/session/cli.h"
#include "velk/pyfloat.h"

namespace app {

namespace {

// The tags whose rows become numbers in accountStatus.
bool isProcessedTag(const std::string& tag) {
  if (tag == "BuyingPower" || tag == "FullMaintMarginReq") return true;
  for (const auto& t : LIVE_ACCOUNT_STATUS())
    if (t == tag) return true;
  return false;
}

void mergeStatus(std::vector<std::pair<std::string, double>>& status,
                 const std::vector<std::pair<std::string, double>>& update) {
  for (const auto& [k, v] : update) {
    bool found = false;
    for (auto& entry : status) {
      if (entry.first == k) {
        entry.second = v;
        found = true;
        break;
      }
    }
    if (!found) status.emplace_back(k, v);
  }
}

}  // namespace

void DEREVerizadUvo::updateSummary(tws::AccountValue& v) {
  summary[v.tag] = velk::Value(v.value);

  // The first row that names an account decides the session's kind: paper
  // accounts start with "D".
  if (!isSandbox && v.account != "All") isSandbox = !v.account.empty() && v.account[0] == 'D';

  if (!isProcessedTag(v.tag)) return;

  // A value that is not a number leaves accountStatus as it was.
  double x = velk::pyFloat(v.value);
  std::vector<std::pair<std::string, double>> update;
  if (v.tag == "BuyingPower") {
    update = {{"BuyingPower4", x}, {"BuyingPower3", x / 1.3333333333}, {"BuyingPower2", x / 2}};
  } else {
    update = {{v.tag, x}};
  }
  mergeStatus(accountStatus, update);

  // Keeps the percentages current after trades, when the broker's P&L
  // stream may stop moving.
  if (v.tag == "NetLiquidation") updateURPLPercentages();
}

void DEREVerizadUvo::updatePNL(tws::PnL& v) {
  // The broker client keeps a figure the broker left out as its unset
  // marker; the summary holds it as NaN, which answers as null.
  auto figure = [](double x) { return velk::Value(x == tws::UNSET_DOUBLE ? std::nan("") : x); };
  summary["UnrealizedPnL"] = figure(v.unrealizedPnL);
  summary["RealizedPnL"] = figure(v.realizedPnL);
  summary["DailyPnL"] = figure(v.dailyPnL);
  mergeStatus(accountStatus,
              {{"UnrealizedPnL", v.unrealizedPnL}, {"RealizedPnL", v.realizedPnL}, {"DailyPnL", v.dailyPnL}});
  updateURPLPercentages();
}

void DEREVerizadUvo::updateURPLPercentages() {
  auto read = [this](const std::string& tag, double dflt) {
    for (const auto& [k, v] : accountStatus)
      if (k == tag) return v;
    return dflt;
  };
  double nl = read("NetLiquidation", 1);
  double upl = read("UnrealizedPnL", 0);
  double rpl = read("RealizedPnL", 0);

  // Each figure against the account value without it; a zero base (before
  // the first NetLiquidation row) leaves the percentages as they were.
  if (nl - rpl == 0 || nl - upl == 0) return;
  double realized = rpl / (nl - rpl) * 100;
  double unrealized = upl / (nl - upl) * 100;
  mergeStatus(accountStatus,
              {{"RealizedPnL%", realized}, {"UnrealizedPnL%", unrealized}, {"TotalPnL%", realized + unrealized}});
}

void DEREVerizadUvo::updatePNLSingle(tws::PnLSingle& v) {
  pnlSingle[v.conId] = std::make_shared<tws::PnLSingle>(v);
}

}  // namespace app
