// A first-in first-out ring whose items keep free-running places: the
// oldest at Head(), one past the newest at Tail(). Its array is a power of
// two that doubles as it fills (from kFirstRoom) and halves once a quarter
// or less of it is used, and holds no memory while the ring is empty; items
// keep their places through both.
//
// Threads: not thread-safe.
#ifndef CLIENT_PLACERING_H_
#define CLIENT_PLACERING_H_

#include <cstddef>
#include <cstdint>
#include <vector>

template <typename T, size_t kFirstRoom>
class PlaceRing {
 public:
  uint64_t Head() const { return m_nHead; }
  uint64_t Tail() const { return m_nTail; }
  size_t size() const { return size_t(m_nTail - m_nHead); }
  // The item at a place from Head() to before Tail().
  T& At(uint64_t place) { return m_items[size_t(place) & (m_items.size() - 1)]; }
  const T& At(uint64_t place) const { return m_items[size_t(place) & (m_items.size() - 1)]; }
  // The memory the ring takes.
  size_t Bytes() const { return m_items.capacity() * sizeof(T); }

  // Adds the item as the newest.
  void Push(const T& item) {
    if (size() == m_items.size()) Resize(m_items.empty() ? kFirstRoom : m_items.size() * 2);
    At(m_nTail++) = item;
  }
  // Drops the oldest item (there is one).
  void Pop() {
    ++m_nHead;
    if (size() == 0)
      Resize(0);
    else if (m_items.size() > kFirstRoom && size() * 4 <= m_items.size())
      Resize(m_items.size() / 2);
  }
  // Asks for the place the next item goes to, when the array has it.
  void PrefetchTail() const {
    if (size() < m_items.size()) __builtin_prefetch(&At(m_nTail), 1);
  }
  // Asks for the oldest item, when there is one.
  void PrefetchHead() const {
    if (size() > 0) __builtin_prefetch(&At(m_nHead), 1);
  }

 private:
  void Resize(size_t room) {
    std::vector<T> items(room);
    for (uint64_t place = m_nHead; place != m_nTail; ++place)
      items[size_t(place) & (room - 1)] = At(place);
    m_items.swap(items);
  }

  std::vector<T> m_items;  // a power of two, or empty
  uint64_t m_nHead = 0;
  uint64_t m_nTail = 0;
};

#endif  // CLIENT_PLACERING_H_
