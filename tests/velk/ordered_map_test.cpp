// OrderedMap: insertion order through additions, replacements and erasures,
// with lookups that follow each change.
#include "velk/ordered_map.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Map = velk::OrderedMap<std::string, int>;

std::vector<std::string> keys(const Map& m) {
  std::vector<std::string> out;
  for (const auto& [k, v] : m) out.push_back(k);
  return out;
}

// Every key is found, with the value iteration shows for it.
void expectLookupsAgree(const Map& m) {
  for (const auto& [k, v] : m) {
    ASSERT_TRUE(m.contains(k)) << k;
    EXPECT_EQ(m.at(k), v) << k;
    EXPECT_EQ(&m.find(k)->second, &v) << k;
  }
}

TEST(OrderedMap, IterationFollowsInsertionThroughErasure) {
  Map m;
  m["C"] = 1;
  m["A"] = 2;
  m["B"] = 3;
  EXPECT_EQ(keys(m), (std::vector<std::string>{"C", "A", "B"}));
  EXPECT_EQ(m.erase("A"), 1u);
  EXPECT_EQ(keys(m), (std::vector<std::string>{"C", "B"}));
  EXPECT_FALSE(m.contains("A"));
  m["A"] = 4;
  EXPECT_EQ(keys(m), (std::vector<std::string>{"C", "B", "A"}));
  EXPECT_EQ(m.at("A"), 4);
  expectLookupsAgree(m);
}

TEST(OrderedMap, ReplacingKeepsThePlace) {
  Map m{{"x", 1}, {"y", 2}, {"z", 3}};
  EXPECT_FALSE(m.insert_or_assign("x", 10).second);
  m["y"] = 20;
  EXPECT_FALSE(m.try_emplace("z", 30).second);  // present: left as it is
  EXPECT_TRUE(m.insert_or_assign("w", 4).second);
  EXPECT_EQ(keys(m), (std::vector<std::string>{"x", "y", "z", "w"}));
  EXPECT_EQ(m.at("x"), 10);
  EXPECT_EQ(m.at("y"), 20);
  EXPECT_EQ(m.at("z"), 3);
  expectLookupsAgree(m);
}

TEST(OrderedMap, ErasingAnywhereKeepsTheOthersInOrder) {
  struct Case {
    std::vector<std::string> erase;
    std::vector<std::string> left;
  } cases[] = {
      {{"k0"}, {"k1", "k2", "k3", "k4", "k5", "k6", "k7", "k8", "k9"}},
      {{"k9"}, {"k0", "k1", "k2", "k3", "k4", "k5", "k6", "k7", "k8"}},
      {{"k4", "k5", "nope"}, {"k0", "k1", "k2", "k3", "k6", "k7", "k8", "k9"}},
      {{"k1", "k3", "k5", "k7", "k9"}, {"k0", "k2", "k4", "k6", "k8"}},
  };
  for (const auto& c : cases) {
    Map m;
    for (int i = 0; i < 10; ++i) m["k" + std::to_string(i)] = i;
    for (const auto& k : c.erase) m.erase(k);
    EXPECT_EQ(keys(m), c.left) << c.erase.front();
    expectLookupsAgree(m);
  }
}

TEST(OrderedMap, EraseByIteratorAndClear) {
  Map m{{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}};
  for (auto it = m.begin(); it != m.end();) it = it->second % 2 ? m.erase(it) : std::next(it);
  EXPECT_EQ(keys(m), (std::vector<std::string>{"b", "d"}));
  expectLookupsAgree(m);
  m.clear();
  EXPECT_TRUE(m.empty());
  EXPECT_EQ(m.find("b"), m.end());
  m["b"] = 5;
  EXPECT_EQ(keys(m), (std::vector<std::string>{"b"}));
}

TEST(OrderedMap, CopiesAndMovesKeepOrderAndLookups) {
  Map m{{"q", 1}, {"p", 2}, {"r", 3}};
  Map copy = m;
  copy.erase("q");
  copy["q"] = 9;
  EXPECT_EQ(keys(m), (std::vector<std::string>{"q", "p", "r"}));  // the original is its own
  EXPECT_EQ(keys(copy), (std::vector<std::string>{"p", "r", "q"}));
  expectLookupsAgree(copy);

  Map moved = std::move(copy);
  EXPECT_EQ(keys(moved), (std::vector<std::string>{"p", "r", "q"}));
  moved.erase("r");  // the index still points into the moved entries
  EXPECT_EQ(keys(moved), (std::vector<std::string>{"p", "q"}));
  expectLookupsAgree(moved);

  m = moved;
  EXPECT_EQ(m, moved);
  m["z"] = 0;
  EXPECT_FALSE(m == moved);
  EXPECT_THROW(m.at("missing"), std::out_of_range);
}

TEST(OrderedMap, ReferencesSurviveOtherChanges) {
  Map m;
  int& first = m["first"];
  first = 7;
  for (int i = 0; i < 1000; ++i) m["n" + std::to_string(i)] = i;  // the index grows
  for (int i = 0; i < 1000; i += 2) m.erase("n" + std::to_string(i));
  EXPECT_EQ(&first, &m.at("first"));
  EXPECT_EQ(first, 7);
  EXPECT_EQ(m.size(), 501u);
  EXPECT_EQ(m.begin()->first, "first");
  EXPECT_EQ(std::next(m.begin())->first, "n1");
  expectLookupsAgree(m);
}

}  // namespace
