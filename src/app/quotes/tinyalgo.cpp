#include "app/quotes/tinyalgo.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace app {

BarAggregator::BarAggregator(int64_t period, int64_t align) : period_seconds(period), alignment(align) {
  if (period < 1) throw std::invalid_argument("a bar period must be at least one second");
}

double BarAggregator::_get_bar_start(double timestamp) const {
  double periods = std::trunc((timestamp - static_cast<double>(alignment)) / static_cast<double>(period_seconds));
  return periods * static_cast<double>(period_seconds) + static_cast<double>(alignment);
}

std::optional<Bar> BarAggregator::update(double price, double timestamp) {
  double start = _get_bar_start(timestamp);
  if (!current_bar) {
    current_bar = Bar{start, price, price, price, price};
    return std::nullopt;
  }
  if (start > current_bar->timestamp) {
    _last_bar = current_bar;
    current_bar = Bar{start, price, price, price, price};
    return _last_bar;
  }
  current_bar->high = std::max(current_bar->high, price);
  current_bar->low = std::min(current_bar->low, price);
  current_bar->close = price;
  return std::nullopt;
}

RSI::RSI(int64_t len) : length(len) {
  if (len < 1) throw std::invalid_argument("");
}

double RSI::update(double close) {
  if (prevClose == 0) {
    prevClose = close;
    current = 50.0;
    return current;
  }
  double change = close - prevClose;
  double gain = std::max(change, 0.0);
  double loss = std::fabs(std::min(change, 0.0));
  ++updated;
  if (updated == 1) {
    avgGain = gain;
    avgLoss = loss;
  } else {
    double n = static_cast<double>(std::min(updated, length));
    avgGain = (gain + (n - 1) * avgGain) / n;
    avgLoss = (loss + (n - 1) * avgLoss) / n;
  }
  if (avgLoss == 0) {
    current = 100.0;
  } else {
    double rs = avgGain / avgLoss;
    current = 100.0 - 100.0 / (1.0 + rs);
  }
  prevClose = close;
  return current;
}

ATR::ATR(int64_t len) : length(len) {
  if (len < 1) throw std::invalid_argument("");
}

double ATR::update(double high, double low, double close) {
  ++updated;
  if (current == 0) {
    current = high - low;
  } else {
    double n = static_cast<double>(std::min(updated, length));
    double tr = std::max({high - low, std::fabs(high - prevClose), std::fabs(low - prevClose)});
    current = (tr + (n - 1) * current) / n;
  }
  prevClose = close;
  return current;
}

ATRLive::ATRLive(int64_t len, int64_t bufLen)
    : length(len),
      bufferLength(bufLen),
      buffer(static_cast<size_t>(std::max<int64_t>(bufLen, 1))),
      atr(len),
      maxq_(static_cast<size_t>(std::max<int64_t>(bufLen, 1)) + 1),
      minq_(static_cast<size_t>(std::max<int64_t>(bufLen, 1)) + 1) {
  if (bufLen < 1) throw std::invalid_argument("the price buffer must hold at least one price");
}

double ATRLive::update(double price) {
  buffer.push(price);
  uint64_t idx = seq_++;
  uint64_t oldest = seq_ > buffer.size() ? seq_ - buffer.size() : 0;
  while (!maxq_.empty() && maxq_.back().second <= price) maxq_.popBack();
  maxq_.push({idx, price});
  while (!minq_.empty() && minq_.back().second >= price) minq_.popBack();
  minq_.push({idx, price});
  while (maxq_.front().first < oldest) maxq_.popFront();
  while (minq_.front().first < oldest) minq_.popFront();
  return atr.update(maxq_.front().second, minq_.front().second, price);
}

NineTurn::NineTurn(int64_t events, int64_t buy, int64_t sell, int64_t diff)
    : buy_th(buy), sell_th(sell), close_diff(diff), buffer_events(events),
      _closes(static_cast<size_t>(std::max<int64_t>(events, 0) + 1)) {
  if (events < 0) throw std::invalid_argument("buffer_events must not be negative");
}

std::pair<bool, bool> NineTurn::update(double close) {
  ++updated;
  if (prevClose == 0.0) {
    prevClose = close;
    _closes.push(close);
    return {false, false};
  }
  _closes.push(close);
  buy_signal = false;
  sell_signal = false;
  if (static_cast<int64_t>(_closes.size()) > close_diff) {
    double ref = _closes.front();
    int64_t prevBuy = buy_count, prevSell = sell_count;
    if (close < ref) {
      ++buy_count;
      sell_count = 0;
    } else if (close > ref) {
      ++sell_count;
      buy_count = 0;
    } else {
      buy_count = 0;
      sell_count = 0;
    }
    if (prevBuy < buy_th && buy_th <= buy_count) buy_signal = true;
    if (prevSell < sell_th && sell_th <= sell_count) sell_signal = true;
  }
  prevClose = close;
  return {buy_signal, sell_signal};
}

velk::Map NineTurn::current() const {
  return velk::Map{{"buy_count", buy_count}, {"sell_count", sell_count}, {"buy_signal", buy_signal},
                   {"sell_signal", sell_signal}};
}

}  // namespace app
