// The trader's cancels kept in the data directory until the broker settles
// them, so that one the broker never read is sent again after a restart:
// one entry per cancel, by client id and order id, in a keyed store.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "velk/diskcache.h"
#include "velk/value.h"

namespace app {

// One cancel the trader asked for: the order as it stood when the cancel
// went out (permanent id 0 while the broker had given none).
struct AskedCancel {
  int clientId = 0;
  int orderId = 0;
  int permId = 0;
  int conId = 0;
  std::string side;  // BUY or SELL
  velk::DateTime askedAt;
};

// "The cancel of order 8 of client 3, asked at 2026-12-29T10:00:00-05:00".
std::string cancelText(const AskedCancel& c);

class CancelStore {
 public:
  // Opens the store in `directory`. Entries that cannot be read are moved,
  // bytes untouched, to the store beside it (`<directory>.quarantine`); a
  // store that cannot be opened is moved aside whole
  // (`<directory>.unreadable-<seconds>`) and a new one begun. Each is logged
  // at ERROR with where it went; none of it stops the start. Should even a
  // new store fail, the cancels are kept in memory only.
  explicit CancelStore(std::string directory);

  const std::string& directory() const { return directory_; }
  // The readable entries, in the order they were written.
  std::vector<AskedCancel> load() const;
  // Every cancel in one write: all are kept or none.
  void write(const std::vector<AskedCancel>& cancels);
  void remove(const AskedCancel& cancel);

 private:
  void quarantine();

  std::string directory_;
  std::unique_ptr<velk::DiskCache> disk_;
};

}  // namespace app
