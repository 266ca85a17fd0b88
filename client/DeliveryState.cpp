/*
 * Tracks how each connection of a market stands and what has been counted. BeginRun brings a
 * connection's stream, store and day up to date before its run, and EndConnection clears them;
 * either one reruns SettleHeldDay when the day that holds may have moved. Each day that holds gets
 * a slot from SlotOf, whose counts TakeTransactions advances. Snapshot keys carry their
 * connection's key epoch, so bumping the epoch forgets them all at once. DeliveryState makes
 * markets on demand and passes instance-wide calls to each.
 */
#include "client/DeliveryState.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

constexpr uint32_t kNoSecurity = UINT32_MAX;

}  // namespace

MarketDelivery::DayCheck MarketDelivery::BeginRun(int c, uint64_t stream, uint64_t store,
                                                  int32_t day) {
  Connection& me = m_connections[c];
  if (stream != me.stream) {
    // A stream anew: its matches and the copies it held were of another.
    me.stream = stream;
    ForgetKeys(me);
    if (m_bSeveral) m_items.Unmatch(c);
  }
  // Record numbers belong to one store, so a new store empties the cache and each record is looked
  // up by code again.
  if (store != me.store) {
    me.store = store;
    me.securityOfRecord.clear();
  }
  if (!me.up || day != me.day) {
    me.up = true;
    me.day = day;
    SettleHeldDay();
  }
  const bool takes = me.day == m_nHeldDay;
  DayCheck::Change change = DayCheck::kSame;
  // takes equal to the old behind flag means the standing flipped: behind and now taking gives
  // kCaughtUp, not behind and now not taking gives kFellBehind; otherwise kSame.
  if (takes == me.behind) change = takes ? DayCheck::kCaughtUp : DayCheck::kFellBehind;
  me.behind = !takes;
  return DayCheck{takes, change, m_nHeldDay};
}

bool MarketDelivery::EndConnection(int c) {
  Connection& me = m_connections[c];
  me.stream = 0;
  me.store = 0;
  me.securityOfRecord.clear();
  ForgetKeys(me);
  me.behind = false;
  if (m_bSeveral) m_items.Unmatch(c);
  // A connection that was not up held no day, so the day that holds cannot have moved.
  if (!me.up) return false;
  me.up = false;
  me.day = 0;
  return SettleHeldDay();
}

bool MarketDelivery::SettleHeldDay() {
  bool up = false;
  int32_t held = 0;
  for (const Connection& connection : m_connections) {
    if (!connection.up) continue;
    // held becomes the latest day of the connections that are up, e.g. up on days 5 and 6 gives 6;
    // with none up it stays 0.
    held = up ? std::max(held, connection.day) : connection.day;
    up = true;
  }
  // With none up the slot stays: the next day to hold decides.
  if (up) {
    m_nHeldSlot = SlotOf(held);
    if (m_bSeveral) m_items.HoldDay(m_nHeldSlot);
  }
  if (held == m_nHeldDay) return false;
  m_nHeldDay = held;
  return true;
}

int MarketDelivery::SlotOf(int32_t day) {
  for (int slot = 0; slot < kDaysKept; ++slot)
    if (m_days[slot].kept && m_days[slot].day == day) return slot;
  // A free slot, or else the earliest day's: days that old do not hold again.
  Day& d = *std::min_element(std::begin(m_days), std::end(m_days), [](const Day& a, const Day& b) {
    // Slots not kept order first, then the earliest day, so min_element takes a free slot whenever
    // there is one.
    return a.kept != b.kept ? !a.kept : a.day < b.day;
  });
  const int slot = int(&d - m_days);
  // The evicted day's items leave the window and its counts are cleared, so the slot starts empty
  // for the new day.
  if (d.kept && m_bSeveral) m_items.ForgetDay(slot);
  d.kept = true;
  d.day = day;
  d.transactions.clear();
  return slot;
}

uint32_t MarketDelivery::SecurityOf(int c, uint16_t record, const QLMarketData_Packet& security) {
  std::vector<uint32_t>& known = m_connections[c].securityOfRecord;
  if (record < known.size() && known[record] != kNoSecurity) return known[record];
  const std::string code(security.chCode, strnlen(security.chCode, sizeof security.chCode));
  const uint32_t next = uint32_t(m_securityOfCode.size());
  // emplace keeps an entry already there, so a code met before, through any connection or store,
  // keeps its index; a new code gets the map's size as its index.
  const uint32_t index = m_securityOfCode.emplace(code, next).first->second;
  if (record >= known.size()) known.resize(size_t(record) + 1, kNoSecurity);
  known[record] = index;
  return index;
}

void MarketDelivery::ForgetKeys(Connection& connection) {
  if (++connection.keyEpoch == 0) connection.keyEpoch = 1;  // 0 marks a key never held
}

bool MarketDelivery::TakeSnapshot(int c, uint32_t security, DataClassKind kind,
                                  const SnapshotKey& key, DayTimeInInt& stamp) {
  if (!m_bSeveral) return true;
  // A value-initialized HeldKeys has epoch 0, which no keyEpoch equals, so a new security holds no
  // key.
  if (security >= m_keys.size()) m_keys.resize(size_t(security) + 1, HeldKeys());
  HeldKeys& held = m_keys[security];
  const int32_t day = m_connections[c].day;
  bool newest = true;
  for (int j = 0; j < kConnections && newest; ++j) {
    const Connection& other = m_connections[j];
    if (j == c || !other.up) continue;
    // A connection on another day decides alone: a later day blocks delivery, an earlier one is
    // passed over.
    if (other.day != day) {
      newest = other.day < day;
      continue;
    }
    const SnapshotKey& theirs = held.of[j];
    if (theirs.nEpoch != other.keyEpoch) continue;  // none held
    if (!IsNewer(kind, key, theirs)) {
      newest = false;
      continue;
    }
    const DayTimeInInt beaten = StampOf(theirs);
    if (stamp.EarlierThan(beaten)) stamp = beaten;
  }
  held.of[c] = key;
  held.of[c].nEpoch = m_connections[c].keyEpoch;
  return newest;
}

int32_t MarketDelivery::TakeTransactions(uint32_t security, int n) {
  std::vector<int32_t>& counts = m_days[m_nHeldSlot].transactions;
  if (security >= counts.size()) counts.resize(size_t(security) + 1, 0);
  const int32_t first = counts[security];
  // Added as unsigned so a large count wraps instead of overflowing int32_t; e.g. first 7 and n 3
  // return 7, numbering the new transactions 7, 8, 9, and leave the count at 10.
  counts[security] = int32_t(uint32_t(first) + uint32_t(n));
  return first;
}

MarketDelivery& DeliveryState::MarketOf(const std::string& key) {
  std::unique_ptr<MarketDelivery>& market = m_markets[key];
  if (!market) market.reset(new MarketDelivery(m_bSeveral));
  return *market;
}

std::vector<std::string> DeliveryState::EndConnection(int c) {
  std::vector<std::string> changed;
  for (auto& entry : m_markets)
    if (entry.second->EndConnection(c)) changed.push_back(entry.first);
  return changed;
}

void DeliveryState::Expire(uint32_t nowMs) {
  for (auto& entry : m_markets) entry.second->Items().Expire(nowMs);
}

size_t DeliveryState::ItemBytes() const {
  size_t bytes = 0;
  for (const auto& entry : m_markets) bytes += entry.second->Items().ItemBytes();
  return bytes;
}
