#include "app/orders/cancel_store.h"

#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "velk/clock.h"
#include "velk/log.h"

namespace app {

namespace {

using velk::Value;

Value keyOf(const AskedCancel& c) {
  return Value(velk::Tuple{{Value(static_cast<int64_t>(c.clientId)), Value(static_cast<int64_t>(c.orderId))}});
}

Value valueOf(const AskedCancel& c) {
  velk::Map m;
  m.set(Value("clientId"), Value(static_cast<int64_t>(c.clientId)));
  m.set(Value("orderId"), Value(static_cast<int64_t>(c.orderId)));
  m.set(Value("permId"), Value(static_cast<int64_t>(c.permId)));
  m.set(Value("conId"), Value(static_cast<int64_t>(c.conId)));
  m.set(Value("side"), Value(c.side));
  m.set(Value("askedAt"), Value(c.askedAt));
  return Value(std::move(m));
}

int idField(const velk::Map& m, const char* name) {
  const int64_t v = m.at(Value(name)).asInt();
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
    throw std::out_of_range(std::string(name) + " out of range");
  return static_cast<int>(v);
}

// The cancel an entry holds, or why it holds none.
std::optional<AskedCancel> cancelOf(const velk::DiskCache::Entry& e, std::string& why) {
  if (!e.error.empty()) {
    why = e.error;
    return std::nullopt;
  }
  try {
    const velk::Map& m = e.value->asMap();
    AskedCancel c;
    c.clientId = idField(m, "clientId");
    c.orderId = idField(m, "orderId");
    c.permId = idField(m, "permId");
    c.conId = idField(m, "conId");
    c.side = m.at(Value("side")).asText();
    c.askedAt = m.at(Value("askedAt")).asDateTime();
    if (c.orderId <= 0) throw std::invalid_argument("no order id");
    if (c.side != "BUY" && c.side != "SELL") throw std::invalid_argument("side " + c.side);
    if (keyOf(c) != *e.key) throw std::invalid_argument("stored under key " + e.key->repr());
    return c;
  } catch (const std::exception& ex) {
    why = std::string("not a kept cancel: ") + ex.what();
    return std::nullopt;
  }
}

}  // namespace

std::string cancelText(const AskedCancel& c) {
  return "The cancel of order " + std::to_string(c.orderId) + " of client " + std::to_string(c.clientId) +
         ", asked at " + velk::isoText(c.askedAt);
}

CancelStore::CancelStore(std::string directory) : directory_(std::move(directory)) {
  try {
    disk_ = std::make_unique<velk::DiskCache>(directory_);
  } catch (const velk::DiskCacheError& e) {
    const std::string aside =
        directory_ + ".unreadable-" + std::to_string(static_cast<long long>(std::floor(velk::wallSeconds())));
    std::error_code ec;
    std::filesystem::rename(directory_, aside, ec);
    if (ec) {
      velk::log::error("The kept cancels cannot be read ({}) nor moved aside ({}): cancels are kept in memory only",
                       std::string(e.what()), ec.message());
      return;
    }
    velk::log::error("The kept cancels cannot be read ({}): moved to {}", std::string(e.what()), aside);
    try {
      disk_ = std::make_unique<velk::DiskCache>(directory_);
    } catch (const velk::DiskCacheError& again) {
      velk::log::error("No store for the kept cancels ({}): cancels are kept in memory only",
                       std::string(again.what()));
      return;
    }
  }
  quarantine();
}

// An entry that cannot be read must not stop the start: it is moved, bytes
// untouched, to a store of its own for a person to look at.
void CancelStore::quarantine() {
  struct Bad {
    std::string rawKey, keyText, why;
  };
  std::vector<Bad> bad;
  disk_->forEach([&](const velk::DiskCache::Entry& e) {
    std::string why;
    if (cancelOf(e, why)) return;
    bad.push_back({e.rawKey, e.key ? e.key->repr() : "(unreadable key)", why});
  });
  if (bad.empty()) return;
  const std::string asideDir = directory_ + ".quarantine";
  try {
    velk::DiskCache aside(asideDir);
    for (const auto& b : bad) {
      if (auto raw = disk_->getRaw(b.rawKey)) aside.setRaw(b.rawKey, *raw);
      disk_->removeRaw(b.rawKey);
      velk::log::error("Kept cancel unreadable in {}: key {}: {} (moved to {})", directory_, b.keyText, b.why,
                       asideDir);
    }
  } catch (const velk::DiskCacheError& e) {
    velk::log::error("Kept cancels unreadable in {} could not be moved aside: {}", directory_, std::string(e.what()));
  }
}

std::vector<AskedCancel> CancelStore::load() const {
  std::vector<AskedCancel> out;
  if (!disk_) return out;
  try {
    disk_->forEach([&](const velk::DiskCache::Entry& e) {
      std::string why;
      if (auto c = cancelOf(e, why)) out.push_back(std::move(*c));
    });
  } catch (const velk::DiskCacheError& e) {
    velk::log::error("The kept cancels could not be read: {}", std::string(e.what()));
  }
  return out;
}

void CancelStore::write(const std::vector<AskedCancel>& cancels) {
  if (!disk_ || cancels.empty()) return;
  std::vector<std::pair<Value, Value>> entries;
  entries.reserve(cancels.size());
  for (const auto& c : cancels) entries.emplace_back(keyOf(c), valueOf(c));
  try {
    disk_->setMany(entries);
  } catch (const velk::DiskCacheError& e) {
    velk::log::error("{} cancel(s) not kept on disk, only in memory until the service stops: {}", cancels.size(),
                     std::string(e.what()));
  }
}

void CancelStore::remove(const AskedCancel& c) {
  if (!disk_) return;
  try {
    disk_->del(keyOf(c));
  } catch (const velk::DiskCacheError& e) {
    velk::log::error("[{}] The settled cancel stays on disk: {}", c.orderId, std::string(e.what()));
  }
}

}  // namespace app
