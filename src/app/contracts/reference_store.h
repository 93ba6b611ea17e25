// Writes of reference data the broker can send again (contract answers,
// price rules, instrument records). A store that cannot be written, a full
// disk above all, is logged and the answer in hand still serves: the
// trader's request goes on, and the next one asks the broker anew.
#pragma once

#include <string_view>

#include "velk/diskcache.h"
#include "velk/log.h"

namespace app {

template <class Write>
void storeReferenceData(std::string_view what, Write&& write) {
  try {
    write();
  } catch (const velk::DiskCacheError& e) {
    velk::log::warning("{} not kept on disk: {}", std::string(what), std::string(e.what()));
  }
}

}  // namespace app
