/*
 * RerequestPacer counts the re-requests sent since its last reset and doubles the wait after each
 * one. Rerequests keeps one entry per market key: Need marks it waiting with a due time, TakeDue
 * hands over the due entries and counts them as sent, and NextDue reports the earliest.
 */
#include "client/Rerequests.h"

#include <algorithm>

apr_interval_time_t RerequestPacer::WaitAfter(int sent) {
  if (sent == 0) return 0;
  apr_interval_time_t wait = kFirstWait;
  // Waits run 3, 6 and 12 s for sent counts of 1 to 3. At sent 6 the loop reaches 96 s and stops
  // doubling once past the cap, and min trims it to 60 s.
  for (int i = 1; i < sent && wait < kLongestWait; ++i) wait *= 2;
  return std::min(wait, kLongestWait);
}

apr_time_t RerequestPacer::DueAt(apr_time_t now) {
  // Decided as the need arises: by the time the re-request goes, its wait
  // has passed by definition.
  if (m_bDelivered && now - m_nLastAt >= WaitAfter(m_nSent)) m_nSent = 0;
  // The result is never earlier than now, even when the last send plus its wait lies in the past.
  return m_nSent == 0 ? now : std::max(now, m_nLastAt + WaitAfter(m_nSent));
}

void RerequestPacer::Sent(apr_time_t now) {
  ++m_nSent;
  m_nLastAt = now;
  m_bDelivered = false;
}

void Rerequests::Need(const std::string& key, Kind kind, const std::string& reason,
                      apr_time_t now, apr_time_t notBefore) {
  Market& market = m_markets[key];
  if (market.waiting) {
    // A retransmission asks for the data too: it takes a data request's place.
    if (kind > market.kind) {
      market.kind = kind;
      market.reason = reason;
    }
    return;
  }
  market.waiting = true;
  market.kind = kind;
  market.reason = reason;
  // The default notBefore of 0 adds no delay.
  market.due = std::max(market.pacer.DueAt(now), notBefore);
}

std::vector<Rerequests::Due> Rerequests::TakeDue(apr_time_t now) {
  std::vector<Due> due;
  for (auto& entry : m_markets) {
    Market& market = entry.second;
    if (!market.waiting || market.due > now) continue;
    market.waiting = false;
    market.pacer.Sent(now);
    due.push_back(Due{entry.first, market.kind, market.reason});
  }
  return due;
}

apr_time_t Rerequests::NextDue() const {
  apr_time_t next = 0;
  for (const auto& entry : m_markets) {
    const Market& market = entry.second;
    if (market.waiting && (next == 0 || market.due < next)) next = market.due;
  }
  return next;
}
