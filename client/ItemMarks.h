// How far each security's transactions and orders have been delivered to the
// application, across every connection of an open instance.
//
// Redundant servers send the same items, each connection at its own pace: a
// backup may lag behind, or lead, or a restarted server may start its day
// over. An item is delivered when it comes after its security's mark, from
// whichever connection has it first, and the mark then moves to it; so a
// failover neither repeats the lag nor skips it, and each security's items
// reach the application once and in order.
//
// An item's place is (action day, time of day, milliseconds, number): the
// transaction's index or the order's number break ties within one time. The
// time is the stored seconds of the day, which order as the delivered
// HHMMSSmmm does.
//
// Threads: the open instance's data threads, under its delivery lock.
#ifndef CLIENT_ITEMMARKS_H_
#define CLIENT_ITEMMARKS_H_

#include <climits>
#include <cstdint>
#include <string>
#include <tuple>
#include <unordered_map>

struct ItemPlace {
  int32_t nDay = INT32_MIN;  // before every item: nothing delivered yet
  int32_t nSeconds = 0;
  int32_t nMilliSecond = 0;
  int32_t nNumber = 0;

  bool After(const ItemPlace& other) const {
    return std::tie(nDay, nSeconds, nMilliSecond, nNumber) >
           std::tie(other.nDay, other.nSeconds, other.nMilliSecond, other.nNumber);
  }
};

class ItemMarks {
 public:
  enum Kind { kTransactions, kOrders, kKinds };

  // The marks of one security, one per kind.
  struct SecurityMarks {
    ItemPlace kinds[kKinds];
  };

  // A security's marks, made when first asked for. They stay where they are
  // as long as these marks live, so a caller may keep a pointer to them.
  SecurityMarks& Of(const std::string& marketKey, const std::string& code);

  // Of the n items of one record, in their order, the index of the first
  // whose place (PlaceOf(i)) comes after the mark of its kind, or n when
  // none does. The mark moves to the latest place from there on: the items
  // from that index are the ones to deliver.
  template <typename PlaceOf>
  static int Admit(SecurityMarks& marks, Kind kind, int n, PlaceOf placeOf) {
    ItemPlace& mark = marks.kinds[kind];
    int first = n;
    for (int i = 0; i < n; ++i) {
      const ItemPlace place = placeOf(i);
      if (!place.After(mark)) continue;
      if (first == n) first = i;
      mark = place;
    }
    return first;
  }

 private:
  // By market key, then by security code.
  std::unordered_map<std::string, std::unordered_map<std::string, SecurityMarks>> m_marks;
};

#endif  // CLIENT_ITEMMARKS_H_
