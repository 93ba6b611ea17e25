// Command: qsnapshot
//
// Category: Quote Management
#include "cmds/quote_mgmt/qsnapshot.h"

#include "app/session/quote_snapshot.h"

namespace cmds {

// Saves the live list under the session's own client id; answers nothing.
velk::Awaitable<velk::Value> IOpQuoteSaveClientSnapshot::run() {
  app::saveClientSnapshot(session());
  co_return velk::Value();
}

}  // namespace cmds
