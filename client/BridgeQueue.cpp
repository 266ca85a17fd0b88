/*
 * Insert puts each frame through the bounded queue and counts any frame the queue drops in two
 * tallies under m_lock: one since the last report and one for the whole run. CountDrop warns at a
 * run's first drop and then at most once per kWarningInterval, emptying the since-report tally
 * each time. EndRun logs and clears both tallies once an insertion that dropped nothing finds the
 * queue at or under kBackUnderFrames. The destructor logs what is left since the last report. Only
 * m_bRunOn is read outside m_lock.
 */
#include "client/BridgeQueue.h"

#include <glog/logging.h>

#include "client/MessageFrames.h"
#include "client/QLXAPI.h"

namespace {

void WarnFull(const BridgeQueue::Dropped& report) {
  LOG(WARNING) << "bridge queue full: more than " << BridgeQueue::kMaxWaitingFrames
               << " frames wait for the host, the oldest are dropped; frames dropped since the "
                  "last report: "
               << report.Text();
}

// The message id of a frame, 0 for one without a whole head.
int32_t IdOf(const ByteBuff& frame) {
  // A null or too-short frame yields id 0, which Dropped::Add counts only under frames, so it
  // shows up as "other".
  MessageFrames::ApiFrameHead head;
  return frame.pData != nullptr && MessageFrames::ReadApiFrameHead(frame.pData, frame.nLen, &head)
             ? head.nMsgID
             : 0;
}

// Removes the oldest frame past the bound and appends the frame: the id of
// the frame dropped, or 0 when none was.
int32_t PutDroppingOldest(BlockingQueue<ByteBuff>& queue, const ByteBuff& frame, bool* pDropped) {
  ByteBuff dropped;
  *pDropped = queue.putDroppingOldest(frame, BridgeQueue::kMaxWaitingFrames, &dropped);
  if (!*pDropped) return 0;
  const int32_t id = IdOf(dropped);
  // The queue hands the dropped frame back, so its bytes are released here; only its id outlives
  // it.
  delete[] dropped.pData;
  return id;
}

}  // namespace

// Ids outside these five are counted only in frames, and Text derives "other" as frames minus the
// three named tallies.
void BridgeQueue::Dropped::Add(int32_t nMsgID) {
  ++frames;
  switch (nMsgID) {
    case MSG_DATA_TRANSACTION:
      ++transactions;
      break;
    case MSG_DATA_ORDER:
      ++orders;
      break;
    case MSG_DATA_MARKET:
    case MSG_DATA_INDEX:
    case MSG_DATA_FUTURE:
      ++quotes;
      break;
    default:
      break;
  }
}

std::string BridgeQueue::Dropped::Text() const {
  return std::to_string(frames) + " (transactions " + std::to_string(transactions) +
         ", orders " + std::to_string(orders) + ", quotes " + std::to_string(quotes) +
         ", other " + std::to_string(frames - transactions - orders - quotes) + ")";
}

BridgeQueue::BridgeQueue(BlockingQueue<ByteBuff>* pQueue, Clock clock)
    : m_pQueue(pQueue), m_clock(clock) {}

BridgeQueue::~BridgeQueue() {
  Dropped unreported;
  {
    MutexLockGuard guard(m_lock);
    unreported = m_sinceReport;
  }
  if (unreported.frames > 0)
    LOG(WARNING) << "bridge queue closed during a run of drops; frames dropped since the last "
                    "report: "
                 << unreported.Text();
}

void BridgeQueue::Insert(const ByteBuff& frame) {
  bool dropped = false;
  const int32_t id = PutDroppingOldest(*m_pQueue, frame, &dropped);
  // The run check is a relaxed load, cheap on every insertion. EndRun checks it again under
  // m_lock, so two threads that both see it set still end the run once.
  if (dropped)
    CountDrop(id);
  else if (m_bRunOn.load(std::memory_order_relaxed) && m_pQueue->size() <= kBackUnderFrames)
    EndRun();
}

void BridgeQueue::InsertAsynMsg(BlockingQueue<ByteBuff>& queue, const ByteBuff& frame) {
  bool dropped = false;
  const int32_t id = PutDroppingOldest(queue, frame, &dropped);
  if (!dropped) return;
  Dropped one;
  one.Add(id);
  WarnFull(one);
}

void BridgeQueue::CountDrop(int32_t nMsgID) {
  Dropped report;
  {
    MutexLockGuard guard(m_lock);
    m_sinceReport.Add(nMsgID);
    m_run.Add(nMsgID);
    const apr_time_t now = m_clock();
    const bool first = !m_bRunOn.load(std::memory_order_relaxed);
    // Within the interval a drop is only counted, and it waits in m_sinceReport for the next
    // report. With an interval of 30 s and drops at 0, 10 and 35 s: 0 warns with 1 frame, 10 stays
    // silent, 35 warns with 2.
    if (!first && now - m_lastWarningAt < kWarningInterval) return;
    m_bRunOn.store(true, std::memory_order_relaxed);
    m_lastWarningAt = now;
    report = m_sinceReport;
    m_sinceReport = Dropped();
  }
  WarnFull(report);
}

void BridgeQueue::EndRun() {
  Dropped report, run;
  {
    MutexLockGuard guard(m_lock);
    if (!m_bRunOn.load(std::memory_order_relaxed)) return;  // ended by another thread
    m_bRunOn.store(false, std::memory_order_relaxed);
    report = m_sinceReport;
    run = m_run;
    m_sinceReport = m_run = Dropped();
  }
  const std::string text = "bridge queue back under its bound (at most " +
                           std::to_string(kBackUnderFrames) +
                           " frames wait for the host); frames dropped since the last report: " +
                           report.Text() + ", in the whole run: " + run.Text();
  // Frames dropped are told at WARNING, as in every other report, so that a
  // log kept at WARNING and above counts them all.
  if (report.frames > 0)
    LOG(WARNING) << text;
  else
    LOG(INFO) << text;
}
