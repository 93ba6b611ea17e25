#include "cmds/session_state.h"

namespace cmds {

SessionState::SessionState(app::DEREVerizadUvo& session) : session_(session), broker_(session.ib->client) {
  session_.opstate = this;
}

}  // namespace cmds
