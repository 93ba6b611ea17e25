// The session's dispatcher: the kit's command table over OP_MAP.
#pragma once

#include <optional>
#include <string>

#include "velk/dispatch.h"

namespace cmds {

class Dispatch : public velk::CommandRunner {
 public:
  // Builds the table over OP_MAP (read now, not when this file was loaded).
  Dispatch();
  // Over another catalogue (tests).
  explicit Dispatch(velk::CommandMap catalogue);

  velk::Dispatch d;

  // Forwards to d.runop unchanged.
  velk::Awaitable<velk::RunResult> runop(std::string cmd, std::optional<std::string> oargs = std::nullopt,
                                         velk::OpState* state = nullptr) override {
    return d.runop(std::move(cmd), std::move(oargs), state);
  }
};

}  // namespace cmds
