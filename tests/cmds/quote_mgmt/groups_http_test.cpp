// Quote groups and the client snapshot end to end: the daemon against the
// fake gateway program, commands over HTTP, and a restart on the same data.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>

#include "support/service_harness.h"

namespace {

using korvane::testing::ServiceHarness;
namespace json = boost::json;

// Follows the keys down through nested objects. It gives null as soon as a key is absent or a
// value on the way is no object, so callers need no checks of their own. The pointer leads into v
// and is good only while that response is kept unchanged.
const json::value* at(const json::value& v, std::initializer_list<const char*> path) {
  const json::value* cur = &v;
  for (const char* key : path) {
    if (!cur->is_object()) return nullptr;
    cur = cur->as_object().if_contains(key);
    if (!cur) return nullptr;
  }
  return cur;
}

// The text is compact JSON, so expected strings carry no blanks. "(absent)" keeps a missing field
// apart from a JSON null, which the qdelete check below depends on.
std::string text(const json::value* v) { return v ? json::serialize(*v) : "(absent)"; }

// A null list counts as holding nothing, so the result of at() can be passed straight in.
bool holds(const json::value* list, const std::string& s) {
  if (!list || !list->is_array()) return false;
  for (const auto& v : list->as_array())
    if (v.is_string() && v.as_string() == s) return true;
  return false;
}

// The steps build on each other: each one works on the group or the live quotes that the steps
// before it left behind.
TEST(QuoteGroupsOverHttp, WriteListRestoreRemoveDeleteAndRestart) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  ServiceHarness svc;
  ASSERT_TRUE(svc.startService()) << svc.last().err;
  ASSERT_TRUE(svc.waitHealthy());

  auto added = svc.execute("qadd mygroup AAPL MSFT NOPE");
  ASSERT_EQ(added.status, 200) << added.body;
  // A symbol that does not resolve is listed as failed; the request itself still answers 200.
  EXPECT_EQ(text(at(added.json, {"result"})), R"({"added":["AAPL","MSFT"],"failed":["NOPE"]})");

  auto listed = svc.execute("qlist mygroup");
  ASSERT_EQ(listed.status, 200) << listed.body;
  EXPECT_EQ(text(at(listed.json, {"result", "groups", "mygroup", "symbols"})), R"(["AAPL","MSFT"])");

  auto restored = svc.execute("qrestore mygroup");
  ASSERT_EQ(restored.status, 200) << restored.body;
  EXPECT_EQ(text(at(restored.json, {"result"})), "true");
  // "symbols" is the stored group and "live" the members now quoted, so the restore shows in the
  // second.
  listed = svc.execute("qlist mygroup");
  EXPECT_EQ(text(at(listed.json, {"result", "groups", "mygroup", "live"})), R"(["AAPL","MSFT"])");

  // The pattern removes AAPL from the live quotes only, so MSFT must still be live afterwards.
  auto removed = svc.execute("remove AAPL*");
  ASSERT_EQ(removed.status, 200) << removed.body;
  EXPECT_TRUE(holds(at(removed.json, {"result", "removed"}), "AAPL")) << removed.body;
  listed = svc.execute("qlist mygroup");
  EXPECT_EQ(text(at(listed.json, {"result", "groups", "mygroup", "live"})), R"(["MSFT"])") << listed.body;

  auto deleted = svc.execute("qdelete mygroup");
  ASSERT_EQ(deleted.status, 200) << deleted.body;
  EXPECT_EQ(text(at(deleted.json, {"result"})), "null");
  // A deleted group can still be asked for by name, and answers with no symbols.
  listed = svc.execute("qlist mygroup");
  EXPECT_EQ(text(at(listed.json, {"result", "groups", "mygroup", "symbols"})), "[]");

  // The snapshot the removal saved comes back at the next start: MSFT is
  // live again without being added.
  ASSERT_TRUE(svc.stopService());
  ASSERT_TRUE(svc.startService()) << svc.last().err;
  ASSERT_TRUE(svc.waitHealthy());
  // Being healthy does not prove that the snapshot has been restored, so the listing is asked for
  // up to 200 times. With mygroup deleted, MSFT is looked for in a group named "client-...".
  bool live = false;
  for (int i = 0; i < 200 && !live; ++i) {
    listed = svc.execute("qlist");
    const json::value* groups = at(listed.json, {"result", "groups"});
    if (groups && groups->is_object())
      for (const auto& [name, group] : groups->as_object())
        if (std::string(name).starts_with("client-") && holds(at(group, {"live"}), "MSFT")) live = true;
  }
  EXPECT_TRUE(live) << listed.body;
  svc.stopService();
}

}  // namespace
