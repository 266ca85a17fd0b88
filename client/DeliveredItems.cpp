/*
 * Tracks, per market, the latest trading day and the stream each connection is on, counting each
 * change as an epoch. Each security compares its epochs with its market's in Begin and resets its
 * window only then.
 */
#include "client/DeliveredItems.h"

DeliveredItems::DayCheck DeliveredItems::Market::Take(int c, uint64_t stream, int32_t day) {
  if (stream != streams[c]) {
    streams[c] = stream;
    ++streamEpochs[c];
  }
  if (day > nDay) {
    nDay = day;
    ++nDayEpoch;
  }
  const bool takes = day == nDay;
  DayCheck::Change change = DayCheck::kSame;
  // A change is reported only on a transition: behind before and taking now gives kCaughtUp,
  // taking before and not taking now gives kFellBehind.
  if (takes == behind[c]) change = takes ? DayCheck::kCaughtUp : DayCheck::kFellBehind;
  behind[c] = !takes;
  return DayCheck{takes, change, nDay};
}

void DeliveredItems::Security::Begin(int c) {
  if (m_nDayEpoch != market->nDayEpoch) {
    m_nDayEpoch = market->nDayEpoch;
    m_window.NewDay();
  }
  if (m_streamEpochs[c] != market->streamEpochs[c]) {
    m_streamEpochs[c] = market->streamEpochs[c];
    m_window.Unmatch(c);
  }
}

DeliveredItems::Security& DeliveredItems::SecurityOf(const std::string& marketKey,
                                                     const std::string& code) {
  // unique_ptr keeps each market at a fixed address, which the pointers held by its securities
  // rely on.
  std::unique_ptr<MarketEntry>& entry = m_markets[marketKey];
  if (!entry) entry.reset(new MarketEntry);
  auto it = entry->securities.find(code);
  if (it == entry->securities.end())
    it = entry->securities.emplace(code, Security(&entry->market)).first;
  return it->second;
}
