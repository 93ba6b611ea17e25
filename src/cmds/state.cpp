// The broker client adapter.
#include "cmds/state.h"

#include "tws/client.h"

namespace cmds {

int TwsBrokerClient::reqIdSeq() const { return client_.reqIdSeq(); }
void TwsBrokerClient::reqIds(int numIds) { client_.reqIds(numIds); }

}  // namespace cmds
