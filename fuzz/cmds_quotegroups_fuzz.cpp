// The readers of stored quote groups and client snapshots never fail on a
// stored value of any form: whatever decodes is read, matched or judged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/session/quote_snapshot.h"
#include "cmds/quote_mgmt/groups.h"
#include "cmds/quote_mgmt/qclean.h"
#include "cmds/quote_mgmt/qlist.h"
#include "cmds/quote_mgmt/qremove.h"
#include "velk/diskcache.h"
#include "velk/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    velk::log::removeAll();
    return true;
  }();
  (void)quiet;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  velk::Value record;
  try {
    record = velk::decodeValue(bytes);
  } catch (const std::exception&) {
    return 0;  // not a stored value
  }

  const app::SnapshotRead read = app::readSnapshotRecord(record);
  for (const auto& e : read.entries)
    if (!e.contract && e.error.empty()) std::abort();

  (void)cmds::snapshotContracts(record);

  const std::vector<std::string> patterns{"*", "A*", "[!A]?", "[", "*C0*"};
  const cmds::GroupEdit edit = cmds::matchGroupMembers(record, patterns);
  if (edit.rewritten && edit.rewritten->kind() != record.kind() && record.kind() != velk::Value::Kind::List) std::abort();

  for (const std::string& member : cmds::memberTexts(record)) {
    const bool expired = cmds::expiredMember(member, "991231");
    if (expired && member.size() < 15) std::abort();
  }
  return 0;
}
