// The trigger runtime's store: entries by id in insertion order.
#include <gtest/gtest.h>

#include "orvalis/ifthen.h"
#include "orvalis/ifthen_templates.h"

namespace {

struct Entry : orvalis::CheckableRuntime {
  std::optional<orvalis::IfThenRuntimeResultInternal> check(const orvalis::Symbol&) override { return std::nullopt; }
  std::set<orvalis::Symbol> symbols() const override { return {}; }
  std::set<orvalis::Symbol> actuals() const override { return {}; }
};

std::vector<orvalis::PredicateId> idsOf(const orvalis::PredicateMap& m) {
  std::vector<orvalis::PredicateId> out;
  for (const auto& [id, entry] : m) {
    EXPECT_EQ(entry->id(), id);
    out.push_back(id);
  }
  return out;
}

TEST(IfThenRuntime, StoreKeepsInsertionOrder) {
  orvalis::IfThenRuntime rt;
  auto a = std::make_shared<Entry>(), b = std::make_shared<Entry>(), c = std::make_shared<Entry>();
  EXPECT_NE(a->id(), b->id());
  EXPECT_NE(b->id(), c->id());
  // Stored against their creation order: the walk follows the store.
  for (const auto& e : {c, a, b}) rt.predicates.insert_or_assign(e->id(), e);
  EXPECT_EQ(idsOf(rt.predicates), (std::vector<orvalis::PredicateId>{c->id(), a->id(), b->id()}));

  // Storing under a held id keeps its place.
  rt.predicates.insert_or_assign(a->id(), a);
  EXPECT_EQ(idsOf(rt.predicates), (std::vector<orvalis::PredicateId>{c->id(), a->id(), b->id()}));

  EXPECT_EQ(rt.predicates.erase(a->id()), a);
  EXPECT_EQ(rt.predicates.erase(a->id()), nullptr);
  EXPECT_EQ(rt.predicates.find(a->id()), nullptr);
  EXPECT_EQ(rt.predicates.find(b->id()), b);
  // Taken out and stored again: it goes to the end.
  rt.predicates.insert_or_assign(a->id(), a);
  EXPECT_EQ(idsOf(rt.predicates), (std::vector<orvalis::PredicateId>{c->id(), b->id(), a->id()}));
  rt.predicates.clear();
  EXPECT_TRUE(rt.predicates.empty());
  EXPECT_FALSE(rt.predicates.contains(b->id()));
}

TEST(IfThenRuntime, TemplateManagerStartsEmptyOverTheGivenRuntime) {
  orvalis::IfThenRuntime rt;
  orvalis::IfThenMultiTemplateManager m(rt);
  EXPECT_EQ(&m.ifthen_runtime, &rt);
  EXPECT_TRUE(m.get_template_names().empty());
  EXPECT_FALSE(m.contains("algo_flipper"));
}

}  // namespace
