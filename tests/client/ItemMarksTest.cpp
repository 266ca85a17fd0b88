// Which items of a record come after their security's mark, and where the
// mark moves: the rule that lets redundant connections deliver each
// transaction and order once.
#include "client/ItemMarks.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr int32_t kDay = 20261211;

// A place at a time HHMMSSmmm.
ItemPlace At(int32_t time, int32_t number, int32_t day = kDay) {
  const int32_t hhmmss = time / 1000;
  const int32_t seconds = hhmmss / 10000 * 3600 + hhmmss / 100 % 100 * 60 + hhmmss % 100;
  return ItemPlace{day, seconds, time % 1000, number};
}

int Admit(ItemMarks& marks, const std::vector<ItemPlace>& items,
          ItemMarks::Kind kind = ItemMarks::kTransactions, const char* code = "000001") {
  return ItemMarks::Admit(marks.Of("SZ-2-0", code), kind, int(items.size()),
                          [&](int i) { return items[size_t(i)]; });
}

TEST(ItemMarks, AdmitsTheItemsAfterTheMarkAndMovesIt) {
  struct Case {
    const char* name;
    std::vector<ItemPlace> delivered;  // an earlier record
    std::vector<ItemPlace> record;
    int first;  // of record, the first to deliver
  };
  const Case cases[] = {
      {"nothing delivered yet", {}, {At(93000000, 0), At(93000001, 1)}, 0},
      {"a copy of what was delivered", {At(93000000, 0), At(93000001, 1)},
       {At(93000000, 0), At(93000001, 1)}, 2},
      {"a record overlapping the mark", {At(93000000, 0), At(93000001, 1)},
       {At(93000001, 1), At(93000002, 2), At(93000003, 3)}, 1},
      {"the same time, a later number", {At(93000001, 4)}, {At(93000001, 4), At(93000001, 5)}, 1},
      {"the same time, an earlier number", {At(93000001, 4)}, {At(93000001, 3)}, 1},
      {"a later time, a lower number (a stream begun anew)", {At(93000001, 40)},
       {At(93000000, 2), At(93000002, 3)}, 1},
      {"a later day, an earlier time", {At(145959999, 900)}, {At(93000000, 0, kDay + 1)}, 0},
      {"an earlier day", {At(93000000, 0, kDay + 1)}, {At(145959999, 900)}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ItemMarks marks;
    EXPECT_EQ(Admit(marks, c.delivered), 0);
    EXPECT_EQ(Admit(marks, c.record), c.first);
  }
}

TEST(ItemMarks, MovesTheMarkToTheLatestItemDelivered) {
  ItemMarks marks;
  EXPECT_EQ(Admit(marks, {At(93000005, 5), At(93000003, 3)}), 0);
  // The mark is at the latest place delivered, not at the record's last.
  EXPECT_EQ(Admit(marks, {At(93000004, 4), At(93000005, 5), At(93000006, 6)}), 2);
  EXPECT_EQ(Admit(marks, {At(93000006, 6)}), 1);
}

TEST(ItemMarks, KeepsAMarkPerSecurityAndKind) {
  ItemMarks marks;
  const std::vector<ItemPlace> items = {At(93000000, 1)};
  EXPECT_EQ(Admit(marks, items), 0);
  EXPECT_EQ(Admit(marks, items, ItemMarks::kOrders), 0);
  EXPECT_EQ(Admit(marks, items, ItemMarks::kTransactions, "000002"), 0);
  EXPECT_EQ(ItemMarks::Admit(marks.Of("SH-2-0", "000001"), ItemMarks::kTransactions, 1,
                             [&](int) { return items[0]; }),
            0);
  EXPECT_EQ(Admit(marks, items), 1);
}

}  // namespace
