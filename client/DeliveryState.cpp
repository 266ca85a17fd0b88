#include "client/DeliveryState.h"

#include <algorithm>
#include <cstring>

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
  if (store != me.store) {
    me.store = store;
    me.securityOfRecord.clear();
  }
  if (day != me.day) {
    me.day = day;
    SettleHeldDay();
  }
  const bool takes = me.day == m_nHeldDay;
  DayCheck::Change change = DayCheck::kSame;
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
  if (me.day == 0) return false;
  me.day = 0;
  return SettleHeldDay();
}

bool MarketDelivery::SettleHeldDay() {
  int32_t held = 0;
  for (const Connection& connection : m_connections) held = std::max(held, connection.day);
  if (held == m_nHeldDay) return false;
  m_nHeldDay = held;
  if (held == 0) return true;  // none up: the next day to hold decides
  if (held != m_nLastHeldDay) {
    // Another day's items begin: what is remembered stays, out of its order.
    if (m_nLastHeldDay != 0 && m_bSeveral) m_items.NewDay();
    m_nLastHeldDay = held;
    m_pHeldCounts = nullptr;
  }
  return true;
}

uint32_t MarketDelivery::SecurityOf(int c, uint16_t record, const QLMarketData_Packet& security) {
  std::vector<uint32_t>& known = m_connections[c].securityOfRecord;
  if (record < known.size() && known[record] != kNoSecurity) return known[record];
  const std::string code(security.chCode, strnlen(security.chCode, sizeof security.chCode));
  const uint32_t next = uint32_t(m_securityOfCode.size());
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
  if (security >= m_keys.size()) m_keys.resize(size_t(security) + 1, HeldKeys());
  HeldKeys& held = m_keys[security];
  const int32_t day = m_connections[c].day;
  bool newest = true;
  for (int j = 0; j < kConnections && newest; ++j) {
    const Connection& other = m_connections[j];
    if (j == c || other.day == 0) continue;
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
  if (m_pHeldCounts == nullptr) {
    auto it = std::find_if(m_days.begin(), m_days.end(),
                           [&](const DayCounts& d) { return d.day == m_nHeldDay; });
    if (it == m_days.end()) {
      // The earliest day's counts make room: days that old do not hold again.
      if (m_days.size() == size_t(kDaysKept))
        m_days.erase(std::min_element(
            m_days.begin(), m_days.end(),
            [](const DayCounts& a, const DayCounts& b) { return a.day < b.day; }));
      m_days.push_back(DayCounts{m_nHeldDay, {}});
      it = m_days.end() - 1;
    }
    m_pHeldCounts = &it->transactions;
  }
  std::vector<int32_t>& counts = *m_pHeldCounts;
  if (security >= counts.size()) counts.resize(size_t(security) + 1, 0);
  const int32_t first = counts[security];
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
