// A client's snapshot of the live quote list in the multipurpose cache: the
// record ("quotes", "client-N") -> {"contracts": [stored contracts]}, saved
// after every change of the list and restored at every market-data start.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "tws/contract.h"

#include "velk/value.h"

namespace app {

class DEREVerizadUvo;

// ("quotes", "client-" + the client id in decimal).
velk::Value clientSnapshotKey(int clientId);

// {"contracts": [...]}: the contract of every live quote in list order, one
// per non-zero contract id, and one per lookup key for contracts without an
// id (spreads assembled from their legs carry 0).
velk::Value clientSnapshotRecord(const DEREVerizadUvo& session);

// Writes the record of the live list under the session's own client id.
void saveClientSnapshot(DEREVerizadUvo& session);

// What a restore did: whether the value was a snapshot record, how many
// contracts it listed and how many of those could not be subscribed.
struct SnapshotRestore {
  bool record = false;
  size_t listed = 0;
  size_t skipped = 0;
};

// A stored value read as a snapshot record: whether it is one, and each
// listed contract, or for one that does not decode, its stored text and why.
struct SnapshotEntry {
  std::optional<tws::Contract> contract;
  std::string stored;  // the stored value's text, for an entry that did not decode
  std::string error;
};
struct SnapshotRead {
  bool record = false;
  std::vector<SnapshotEntry> entries;
};
SnapshotRead readSnapshotRecord(const velk::Value& record);

// Subscribes every stored contract of a record value in order. A contract
// that does not decode or that the subscription refuses is skipped with a
// warning naming it; a value that is no record is reported with a warning.
SnapshotRestore restoreClientSnapshot(DEREVerizadUvo& session, const velk::Value& record);

}  // namespace app
