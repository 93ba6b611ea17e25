// The client quote snapshot: saving the live list, restoring a saved one.
#include "app/session/quote_snapshot.h"

#include <set>
#include <string>
#include <unordered_set>

#include "app/contracts/contracts_qualify.h"
#include "app/session/cli.h"
#include "velk/log.h"

namespace app {

using velk::Value;

Value clientSnapshotKey(int clientId) {
  return Value(velk::Tuple{{Value("quotes"), Value("client-" + std::to_string(clientId))}});
}

Value clientSnapshotRecord(const DEREVerizadUvo& session) {
  std::set<int64_t> seenIds;
  std::unordered_set<LookupKey, LookupKeyHash> seenKeys;
  velk::List contracts;
  for (const auto& [key, quote] : session.quoteState) {
    if (!quote || !quote->ticker || !quote->ticker->contract) continue;
    const tws::Contract& c = *quote->ticker->contract;
    // A spread built from its legs has no id of its own: its legs tell it apart.
    const bool fresh = c.conId != 0 ? seenIds.insert(c.conId).second : seenKeys.insert(key).second;
    if (fresh) contracts.push_back(contractToValue(c));
  }
  return Value(velk::Map{{"contracts", Value(std::move(contracts))}});
}

void saveClientSnapshot(DEREVerizadUvo& session) {
  session.cache->set(clientSnapshotKey(session.clientId), clientSnapshotRecord(session));
}

SnapshotRead readSnapshotRecord(const Value& record) {
  SnapshotRead out;
  const Value* listed = nullptr;
  if (record.kind() == Value::Kind::Map) {
    listed = record.asMap().findText("contracts");
    if (!listed) {
      out.record = true;  // a record with no list restores nothing
      return out;
    }
  }
  if (!listed || listed->kind() != Value::Kind::List) return out;
  out.record = true;
  for (const Value& stored : listed->asList()) {
    SnapshotEntry entry;
    try {
      entry.contract = contractFromValue(stored);
    } catch (const std::exception& e) {
      entry.stored = stored.repr();
      entry.error = e.what();
    }
    out.entries.push_back(std::move(entry));
  }
  return out;
}

SnapshotRestore restoreClientSnapshot(DEREVerizadUvo& session, const Value& record) {
  SnapshotRestore out;
  SnapshotRead read = readSnapshotRecord(record);
  if (!read.record) {
    velk::log::warning("Stored quote snapshot is not a list of contracts; nothing restored: {}", record.repr());
    return out;
  }
  out.record = true;
  out.listed = read.entries.size();
  for (SnapshotEntry& entry : read.entries) {
    std::string name = entry.stored, failure = entry.error;
    if (entry.contract) {
      name = entry.contract->repr();
      try {
        session.addQuoteFromContract(*entry.contract);
        continue;
      } catch (const std::exception& e) {
        failure = e.what();
      }
    }
    velk::log::warning("Skipped restoring quote {}: {}", name, failure);
    ++out.skipped;
  }
  return out;
}

}  // namespace app
