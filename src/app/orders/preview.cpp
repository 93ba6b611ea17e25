// The what-if preview: every order of the plan checked by the broker without
// working it, and the answer for the last one turned into margin, leverage,
// commission, spread, delta, risk and funds figures, logged and returned.
#include <array>
#include <cmath>
#include <functional>
#include <cstdlib>
#include <numeric>
#include <stdexcept>

#include "app/orders/placement.h"
#include "tws/order_fields.h"
#include "velk/dispatch.h"
#include "velk/log.h"
#include "velk/pformat.h"
#include "velk/pytext.h"
#include "velk/record.h"

namespace app {

using velk::Value;

namespace {

using Figure = std::optional<double>;

// Treats a figure of 0 like a missing one. Use it where 0 means the broker gave no estimate, and
// need() where 0 is a valid answer.
bool given(const Figure& f) { return f && *f != 0; }

// A figure the analysis needs but the broker left out ends the report.
double need(const Figure& f, const char* what) {
  // This leaves the report as an exception, unlike the empty result used for a timeout or a trade
  // that isn't viable.
  if (!f) throw std::invalid_argument(std::string("the what-if answer has no ") + what);
  return *f;
}

// Plain floating-point division by zero would quietly give infinity or NaN. Throwing keeps such
// values out of the report.
double divide(double a, double b) {
  if (b == 0) throw std::domain_error("float division by zero");
  return a / b;
}

double round2(double v) { return velk::pyRound(v, 2); }

std::string money(double v) { return fmtmoney(OrderNumber(v)); }


// The inner braces take the digits as the precision: 1234.5 with 2 digits reads 1,234.50.
std::string fixed(double v, int digits) { return velk::pyFormat("{:,.{}f}", std::array<Value, 2>{v, digits}); }

// The numerator and denominator of a figure rounded to one place, in lowest terms.
std::pair<int64_t, int64_t> tenths(double v) {
  const double r = velk::pyRound(v, 1);
  // Very large values drop the tenth and come back over 1, which keeps the multiplication below
  // well within 64 bits.
  if (!(std::fabs(r) < 1e12)) return {static_cast<int64_t>(r), 1};
  int64_t num = std::llround(r * 10);
  int64_t den = 10;
  // The sign stays on the numerator, since only its size goes into the gcd. 2.54 rounds to 2.5,
  // that is 25/10, and becomes 5 and 2; 0 becomes 0 and 1.
  const int64_t g = std::gcd(num < 0 ? -num : num, den);
  return {num / g, den / g};
}

// Chooses between contract and share wording in the log lines; it doesn't change any figure.
bool isContractKind(const tws::Contract& c) {
  using K = tws::ContractKind;
  return c.kind == K::Bag || c.kind == K::Option || c.kind == K::Future || c.kind == K::FuturesOption;
}

velk::PrettyText pretty(std::function<Value()> f) { return velk::PrettyText(std::move(f)); }

}  // namespace

Value wholeNumberValue(double v) {
  // Below 9e15 a double holds each whole number exactly, so the cast loses nothing. 100.0 becomes
  // 100, while 0.5, infinity and NaN stay doubles.
  if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 9e15) return Value(static_cast<int64_t>(v));
  return Value(v);
}

velk::Awaitable<std::optional<velk::Map>> OrderHost::generatePreviewReport(
    tws::Contract contract, std::optional<double> bid, std::optional<double> ask,
    std::vector<std::pair<std::string, tws::Order*>> orders, double multiplier) {
  // The last pair supplies the figures, so an empty list has nothing to report on.
  if (orders.empty()) throw velk::AssertionError();
  // A reference to the caller's order, so the sign change made further down is seen through it as
  // well.
  tws::Order& order = *orders.back().second;
  // Read before credits are turned, so it keeps the minus sign of a credit price. Later products
  // rely on this: a quantity turned to -1 times -2.50 gives a positive total.
  const double previewPrice = order.lmtPrice;
  // An order type without a limit price can't be valued, so it is refused before the broker is
  // asked anything.
  if (!tws::isset(previewPrice)) {
    const std::string who = contract.localSymbol.empty() ? contract.symbol : contract.localSymbol;
    throw OrderRefused("[" + who + "] A preview needs a limit price, and a " + order.orderType +
                       " order has none: preview it as a limit order (LMT, AF, AS or MID, with '@ price' or at "
                       "the live price)");
  }

  velk::Map report;
  {
    Value c = velk::record(contract);
    report.set("contract", c.asObject().fields(c.asObject().ptr));
  }
  // The sections exist from the start, so the references taken further down have something to
  // refer to, and a step that is skipped leaves an empty section instead of a missing key.
  report.set("order", velk::Map{});
  report.set("status", velk::Map{});
  report.set("margin", velk::Map{});
  report.set("leverage", velk::Map{{"desc", "per share price move"}});
  report.set("commission", velk::Map{});
  report.set("spread", velk::Map{});
  report.set("funds", velk::Map{});

  std::string symname = contract.localSymbol.empty() ? contract.symbol : contract.localSymbol;
  std::erase(symname, ' ');
  // Built before credits are turned, so the log lines show the quantity as it was ordered.
  const std::string desc = symname + " :: QTY " + velk::formatValue(Value(order.totalQuantity), ",");

  if (contract.kind == tws::ContractKind::Bag) {
    std::vector<tws::Order*> all;
    for (auto& [n, o] : orders) all.push_back(o);
    co_await addNonGuaranteeTagsIfRequired(contract, std::move(all));
  }

  // Every order goes on its own, detached from its bracket, all at once.
  std::vector<std::optional<tws::OrderState>> answers;
  bool answered = false;
  try {
    std::vector<velk::Awaitable<std::optional<tws::OrderState>>> queries;
    for (auto& [n, o] : orders) {
      // A what-if query has to stand alone: it can't wait for a later order to release it or name
      // a parent that was never sent. The change is made on the caller's orders, so they no longer
      // form a bracket afterwards.
      o->transmit = true;
      o->parentId = 0;
      queries.push_back(hostBroker().whatIfOrderAsync(contract, *o));
    }
    // The timeout covers all queries together, not each one, so a single slow answer costs the
    // whole preview.
    answers = co_await velk::withTimeout(velk::gather(std::move(queries)), previewTimeout);
    answered = !answers.empty();
  } catch (...) {
    // Any failure ends up here, not just a timeout, and gets the same log message and empty
    // result.
    answered = false;
  }
  if (!answered) {
    velk::log::error(
        "Timeout while trying to run order preview (sometimes IBKR is slow or the order preview API could be "
        "offline)");
    co_return std::nullopt;
  }

  // A credit is a negative quantity at a positive price from here on.
  for (auto& [n, o] : orders) {
    // Buying 1 at -2.50 becomes -1 at 2.50. The action isn't touched, and the signed quantity
    // makes the per-unit figures below negative for a credit. The isset test skips orders that
    // have no limit price.
    if (tws::isset(o->lmtPrice) && o->lmtPrice < 0) {
      o->totalQuantity = -o->totalQuantity;
      o->lmtPrice = -o->lmtPrice;
    }
  }

  tws::OrderStateNumeric status;
  for (size_t i = 0; i < orders.size(); ++i) {
    const auto& [name, o] = orders[i];
    // One missing answer drops the whole report, even if it belongs to an exit and not to the
    // order being reported.
    if (!answers[i]) {
      velk::log::warning("No preview status generated? Can't process preview request!");
      co_return std::nullopt;
    }
    // Each pass overwrites the status and both report sections, so after the loop they describe
    // the last order. The earlier ones only appear in the log.
    status = answers[i]->numeric(2);
    report.set("order", tws::orderMap(*o));
    report.set("status", tws::orderStateMap(status));
    // Copies for the deferred log text, which therefore doesn't depend on later changes to the
    // order or the answer.
    const tws::Order sent = *o;
    const tws::OrderStateFormatted shown = answers[i]->formatted();
    velk::log::info("[{} :: {}] PREVIEW REQUEST {} via {}", desc, name, contract.repr(),
                    pretty([sent] { return velk::record(sent); }));
    velk::log::info("[{} :: {}] PREVIEW RESULT: {}", desc, name, pretty([shown] { return velk::record(shown); }));
  }

  // These refer to the sections inside the report, so setting a key below fills the returned map
  // directly.
  velk::Map& margin = report["margin"].asMap();
  velk::Map& leverage = report["leverage"].asMap();
  velk::Map& commission = report["commission"].asMap();
  velk::Map& spread = report["spread"].asMap();
  velk::Map& funds = report["funds"].asMap();

  const bool isContract = isContractKind(contract);
  const std::string nameOfThing = isContract ? "CONTRACT" : "SHARE";
  const std::string leverageKind = isContract ? "CONTRACT" : "STOCK";
  // Only a missing answer becomes 2 here. An instrument with 0 decimals is shown with none.
  const int digits = hostInstruments().decimals(contract).value_or(2);
  // Negative for a credit turned above. Steps that need the plain size use absQty.
  const double qty = order.totalQuantity;
  const double absQty = std::fabs(qty);
  const Value mult = wholeNumberValue(multiplier);
  double margPctInit = 100.0;
  double margPctMaint = 100.0;

  const Figure& imc = status.initMarginChange;
  const Figure& mmc = status.maintMarginChange;
  const Figure& ewlc = status.equityWithLoanChange;

  velk::log::info("[{}] PREVIEW LIMIT PRICE PER {}: ${:,.{}f} (actual @ {}x: ${:,.{}f})", desc, nameOfThing,
                  previewPrice, digits, mult, previewPrice * multiplier, digits);

  // No base total (the margin step did not run) counts as 0.
  double baseTotal = 0;
  // The margin figures make sense only if the trade raises the initial margin. With a warning text
  // present the test stops early, so a missing margin figure isn't demanded here.
  if (status.warningText.empty() && need(imc, "initMarginChange") > 0) {
    const double im = *imc;
    const double mm = need(mmc, "maintMarginChange");
    // Ten shares at 50 with a multiplier of 1 make 500. An initial margin of 250 is then 50 % and
    // a maintenance margin of 125 is 25 %, so the loan share is 75 %. If the total is 0, each
    // margin is divided by itself and shows as 100 %.
    baseTotal = qty * previewPrice * multiplier;
    margPctInit = divide(im, baseTotal != 0 ? baseTotal : im) * 100;
    margPctMaint = divide(mm, baseTotal != 0 ? baseTotal : mm) * 100;
    velk::log::info("[{}] PREVIEW MARGIN REQUIREMENT INIT: {:,.2f} % ({})", desc, margPctInit, money(im));
    margin.set("requirement_init_pct", round2(margPctInit));
    margin.set("requirement_init_amount", im);
    // A commission of 0 is stored as an empty value, just like a missing one.
    margin.set("commission", given(status.commission) ? Value(*status.commission) : Value());
    velk::log::info("[{}] PREVIEW MARGIN REQUIREMENT MAIN: {:,.2f} % (IBKR is loaning {:,.2f} %)", desc,
                    margPctMaint, 100 - margPctMaint);
    margin.set("requirement_main_pct", round2(margPctMaint));
    margin.set("requirement_main_loan_pct", round2(100 - margPctMaint));
    // The first test protects the division, the second keeps the allowance from going negative.
    // With 50 % initial and 25 % maintenance the drawdown is 50 %.
    if (margPctInit != 0 && im >= mm) {
      const double drawdown = 100 * (1 - margPctMaint / margPctInit);
      velk::log::info("[{}] PREVIEW MARGIN REQUIREMENT DRAWDOWN ALLOWED: {:,.2f} %", desc, drawdown);
      margin.set("drawdown_allowed_pct", round2(drawdown));
      // The gap between the two margins, spread over multiplier and quantity: (250 - 125) / 1 / 10
      // gives a price move of 12.5.
      const double points = divide(divide(im - mm, multiplier), qty);
      velk::log::info("[{}] PREVIEW MARGIN REQUIREMENT DRAWDOWN LEVERAGE POINTS: {:,.{}f}", desc, points, digits);
      margin.set("drawdown_leverage_points", velk::pyRound(points, digits));
      velk::log::info("[{}] PREVIEW MAINT MARGIN PER {}: {}", desc, nameOfThing, money(divide(mm, qty)));
      if (given(mmc)) margin.set("maint_per_share", round2(divide(mm, qty)));
    }
    velk::log::info("[{}] PREVIEW INIT MARGIN PER {}: {}", desc, nameOfThing, money(divide(im, qty)));
    if (given(imc)) margin.set("init_per_share", round2(divide(im, qty)));
  }

  // The table is left out only when equity with loan rises and the initial margin doesn't. The
  // margin figure is demanded only if the equity change is above 0.
  if (need(ewlc, "equityWithLoanChange") <= 0 || need(imc, "initMarginChange") > 0) {
    struct Move {
      // The step as the log shows it, so that 1 is printed from an integer and 0.2 from a double;
      // v is the same number for the arithmetic.
      Value amt;
      double v;
      const char* key;
    };
    const Move moves[] = {{0.2, 0.2, "per_0_20_move"},
                          {0.75, 0.75, "per_0_75_move"},
                          {1, 1, "per_1_move"},
                          {3, 3, "per_3_move"},
                          {5, 5, "per_5_move"}};
    for (const Move& m : moves) {
      // Signed like the quantity. Two contracts with a multiplier of 100 gain 40 on a 0.20 move,
      // and a credit shows the same size as a negative figure.
      const double lev = m.v * multiplier * qty;
      velk::log::info("[{}] PREVIEW LEVERAGE ({:,} x {}): ${:,.2f} {} MOVE LEVERAGE is ${:,.2f}", desc, qty, mult,
                      m.amt, leverageKind, lev);
      leverage.set(m.key, round2(lev));
    }
  }

  // Null when the contract has no key. The underlying-move lines are then skipped, while the
  // option check further down treats it as a failure.
  const LookupKey* symkey = lookupKey(contract);
  // The upper estimate is preferred, so the exit figures below assume the dearer case.
  const Figure highCommission = given(status.maxCommission) ? status.maxCommission : status.commission;
  if (given(highCommission) && symkey) {
    const ITicker* live = hostTicker(*symkey);
    // Greeks without a delta yet give no underlying move; the delta check
    // below says the delta is not populated.
    if (live && live->ticker && live->ticker->modelGreeks && live->ticker->modelGreeks->delta) {
      const double delta = std::fabs(*live->ticker->modelGreeks->delta);
      // The lines help only where the position moves less than its underlying, so a delta of 1 or
      // more is skipped.
      if (delta < 1) {
        for (int amt : {1, 3, 9}) {
          // Two contracts, multiplier 100, delta 0.5 and a move of 3 give 300. With a commission
          // of 1.30 the exit figure is 297.40, since the commission is paid on the way in and
          // again on the way out.
          const double move = amt * multiplier * absQty * delta;
          velk::log::info("[{}] ${:,.2f} UNDERLYING MOVE LEVERAGE is {} (exit: {:>6})", desc, amt, money(move),
                          money(move - 2 * *highCommission));
        }
      }
    }
  }

  const std::string currency = status.commissionCurrency.empty() ? "USD" : status.commissionCurrency;
  if (given(status.minCommission) || given(status.commission)) {
    // A range uses its own ends, and a flat commission serves as both, which later prints one
    // figure instead of two.
    const double low = need(given(status.minCommission) ? status.minCommission : status.commission, "commission");
    const double high = need(given(status.maxCommission) ? status.maxCommission : status.commission, "commission");
    const double l = 2 * low, h = 2 * high;
    // The price move that pays for entry and exit. A minimum of 1.00 on two contracts with a
    // multiplier of 100 needs 2 / 100 / 2 = 0.01. The plain size is used, so the result is
    // positive for credits too.
    const double l2 = divide(divide(2 * low, multiplier), absQty);
    const double h2 = divide(divide(2 * high, multiplier), absQty);
    const std::string points = low == high ? "($" + fixed(l, digits) + "): $" + fixed(l2, digits)
                                           : "($" + fixed(l, digits) + " to $" + fixed(h, digits) + "): $" +
                                                 fixed(l2, digits) + " to $" + fixed(h2, digits);
    velk::log::info("[{}] CONTRACT POINTS TO PAY ROUNDTRIP COMMISSION {}", desc, points);
    // Only the lower end goes into the report; the upper end appears in the log alone.
    commission.set("roundtrip_total", l);
    commission.set("roundtrip_per_share", l2);
  }

  // A commission range takes precedence over a flat figure. Once a minimum is there the maximum
  // must be too, or the report ends.
  if (given(status.minCommission)) {
    const double mn = *status.minCommission;
    const double mx = need(status.maxCommission, "maxCommission");
    velk::log::info("[{}] PREVIEW COMMISSION PER {}: ${:.4f} to ${:.4f}", desc, nameOfThing, divide(mn, qty),
                    divide(mx, qty));
    commission.set("per_share_min", divide(mn, qty));
    if (given(status.maxCommission)) commission.set("per_share_max", divide(mx, qty));
    // These two hold the commission for the whole order, undivided, while the per-share entries
    // above are divided by the signed quantity.
    commission.set("per_contract_min", mn);
    commission.set("per_contract_max", mx);
    commission.set("currency", currency);
    // With a multiplier of 1 this would only repeat the figures just logged.
    if (multiplier > 1) {
      const double tcmin = divide(divide(mn, qty), multiplier);
      const double tcmax = divide(divide(mx, qty), multiplier);
      velk::log::info("[{}] PREVIEW COMMISSION PER UNDERLYING: ${:.4f} to ${:.4f} (2x: ${:.4f} to ${:.4f})", desc,
                      tcmin, tcmax, 2 * tcmin, 2 * tcmax);
    }
  } else if (given(status.commission)) {
    const double comm = *status.commission;
    std::string legComm;
    if (contract.kind == tws::ContractKind::Bag) {
      // The flat commission is split over quantity and legs: 2.60 for two spreads of four legs is
      // 0.325 per leg. A bag without legs fails in the division.
      const size_t n = contract.comboLegs.size();
      legComm = " (per ech leg (" + std::to_string(n) + "): $" +
                velk::pyFormat("{:.4f}", std::array<Value, 1>{divide(comm, qty * static_cast<double>(n))}) + ")";
    }
    velk::log::info("[{}] PREVIEW COMMISSION PER CONTRACT: ${:.4f}{}", desc, divide(comm, qty), legComm);
    commission.set("per_contract_flat", comm);
    commission.set("per_share_flat", divide(comm, qty));
    commission.set("currency", currency);
    const double tc = divide(divide(comm, qty), multiplier);
    if (multiplier > 1) velk::log::info("[{}] PREVIEW COMMISSION PER UNDERLYING: ${:.4f} (2x: ${:.4f})", desc, tc, 2 * tc);
  }

  // A missing bid counts as 0, so the whole ask is then the spread. A missing ask fails the
  // report.
  const double b = bid.value_or(0);
  if (!ask) throw velk::AssertionError();
  const double a = *ask;
  // The width is measured against the bid, but never against less than 1, so cheap instruments
  // don't show huge percentages and a bid of 0 can't divide by zero. 2.00 bid and 2.20 asked is 10
  // %; 0.05 and 0.10 is about 5 %.
  const double spreadDiff = (a - b) / std::max(1.0, b) * 100;
  velk::log::info("[{}] BID/ASK SPREAD IS {:,.2f} % WIDE ({} spread @ {} total)", desc, spreadDiff, money(a - b),
                  money(qty * previewPrice * (spreadDiff / 100) * multiplier));
  spread.set("bid", b);
  spread.set("ask", a);
  spread.set("pct", round2(spreadDiff));
  if (spreadDiff > 5)
    velk::log::warning("[{}] WARNING: BID/ASK SPREAD ({:,.2f} %) MAY CAUSE NOTICEABLE LOSS/SLIPPAGE ON EXIT", desc,
                       spreadDiff);

  if (contract.kind == tws::ContractKind::Option || contract.kind == tws::ContractKind::FuturesOption) {
    const ITicker* live = symkey ? hostTicker(*symkey) : nullptr;
    // A single option must have a live quote by now, and a missing one ends the report. Greeks
    // that haven't arrived are only warned about.
    if (!live || !live->ticker) throw std::out_of_range("no live quote for " + symname);
    const auto& mg = live->ticker->modelGreeks;
    if (!mg) {
      // A delta of exactly 0 is treated as not populated, not as low. The size is what gets
      // compared, so the negative delta of a put is judged like that of a call.
      velk::log::warning("[{}] WARNING: OPTION GREEKS NOT YET POPULATED FOR DELTA CHECKING", desc);
    } else if (given(mg->delta)) {
      if (std::fabs(*mg->delta) <= 0.15)
        velk::log::warning("[{}] WARNING: OPTION DELTA IS LOW ({:.2f}) — THIS MAY NOT WORK FOR SHORT TERM TRADING",
                           desc, *mg->delta);
    } else {
      velk::log::warning("[{}] WARNING: OPTION DELTA NOT POPULATED YET", desc);
    }
  }

  if (need(imc, "initMarginChange") > 0 && order.action == "SELL") {
    // The maintenance margin added, less the change in equity. With 400 and -100 the risk is 500;
    // against a credit of 200 that is 2.5, shown as 5:2. Without a base total the risk is divided
    // by itself and the ratio is 1.
    const double risk = need(mmc, "maintMarginChange") - need(ewlc, "equityWithLoanChange");
    const double riskPct = divide(risk, baseTotal != 0 ? baseTotal : risk);
    const auto [riskMin, rewardMin] = tenths(riskPct);
    const int64_t riskMin2 = velk::pyRoundInt(riskPct);
    const int64_t rewardMin2 = 1;
    std::string suffix;
    // Large fractions read badly, so a rounded form is added. 12.34 gives 123:10 followed by
    // (12:1), while an even 12 already reads 12:1 and gets no suffix.
    if (riskMin > 10 && (riskMin != riskMin2 || rewardMin != rewardMin2))
      suffix = " (" + std::to_string(riskMin2) + ":" + std::to_string(rewardMin2) + ")";
    velk::log::warning(
        "[{}] RISKING MARGIN: ${:,.2f} (received ${:,.2f} credit; risking {:,.2f}x == {}:{} Risk:Reward ratio{})",
        desc, risk, baseTotal, riskPct, riskMin, rewardMin, suffix);
  }

  // This is only logged; the report goes on without commission estimates.
  if (!given(status.commission) && !given(status.minCommission) && !given(status.maxCommission))
    velk::log::error("[{}] TRADE NOT VIABLE DUE TO MISSING COMMISSION ESTIMATES", desc);

  const double ewla = need(status.equityWithLoanAfter, "equityWithLoanAfter");
  const double ima = need(status.initMarginAfter, "initMarginAfter");
  const double mma = need(status.maintMarginAfter, "maintMarginAfter");
  const double excess = ewla - ima;
  // Equity below the initial margin after the trade discards everything gathered so far. An excess
  // of exactly 0 still passes.
  if (excess < 0) {
    velk::log::warning("[{}] TRADE NOT VIABLE. MISSING EQUITY: {}", desc, money(excess));
    co_return std::nullopt;
  }

  // The maintenance margin the trade adds, or the drop in equity with loan when that margin change
  // is 0. With no margin change and an equity change of -250 the risk is 250, which is 2.5 % of
  // 10,000 available.
  const double risk = given(mmc) ? *mmc : -need(ewlc, "equityWithLoanChange");
  velk::log::info("[{}] PREVIEW REMAINING INIT CASH AFTER TRADE ({}): {}", desc, money(-need(imc, "initMarginChange")),
                  money(ewla - ima));
  funds.set("remaining_init", ewla - ima);
  velk::log::info("[{}] PREVIEW REMAINING MAINT CASH AFTER TRADE ({}): {}", desc,
                  money(-need(mmc, "maintMarginChange")), money(ewla - mma));
  funds.set("remaining_maint", ewla - mma);

  // An account that reports no funds available gives no share of funds: the
  // rest of the report still stands.
  const double available = hostAccountValue("AvailableFunds");
  if (available == 0) {
    velk::log::warning("[{}] PREVIEW TRADE PERCENTAGE OF FUNDS UNKNOWN: the account reports no AvailableFunds", desc);
    co_return report;
  }
  const double fundsDiff = risk / available * 100;
  // A trade that frees funds is only logged. The report then has no used_pct key, so readers must
  // allow for its absence.
  if (fundsDiff < 0) {
    velk::log::info("[{}] PREVIEW TRADE PERCENTAGE OF FUNDS ADDED: {:,.2f} %", desc, -fundsDiff);
  } else {
    velk::log::info("[{}] PREVIEW TRADE PERCENTAGE OF FUNDS USED: {:,.2f} %", desc, fundsDiff);
    funds.set("used_pct", round2(fundsDiff));
  }
  co_return report;
}

}  // namespace app
