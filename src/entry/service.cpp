#include "entry/service.h"

#include "cmds/registry.h"
#include "velk/log.h"

namespace entry {
namespace {

class RefusingRunner : public velk::CommandRunner {
 public:
  velk::Awaitable<velk::RunResult> runop(std::string, std::optional<std::string>, velk::OpState*) override {
    co_return velk::RunResult{velk::RunResult::Status::Ran,
                              velk::Map{{"error", "the trading session is not available in this build"}}, ""};
  }
};

class Standin : public Service, public gateway::SessionView {
 public:
  explicit Standin(const GatewaySettings& s) : account_(s.ACCOUNT_ID) {
    try {
      catalogue_ = cmds::OP_MAP();
    } catch (const std::exception& e) {
      velk::log::error("Command catalogue unavailable: {}", std::string(e.what()));
    }
  }
  gateway::SessionView& view() override { return *this; }
  velk::Awaitable<void> setup() override { co_return; }
  velk::Awaitable<void> prepare() override { co_return; }
  void stop() override {}

  velk::CommandRunner& dispatcher() override { return runner_; }
  velk::OpState* opstate() override { return nullptr; }
  const velk::CommandMap& catalogue() const override { return catalogue_; }
  bool brokerConnected() override { return false; }
  std::optional<std::string> accountId() override { return account_; }

 private:
  std::string account_;
  velk::CommandMap catalogue_;
  RefusingRunner runner_;
};

}  // namespace

std::unique_ptr<Service> makeStandinService(const GatewaySettings& settings) {
  return std::make_unique<Standin>(settings);
}

}  // namespace entry
