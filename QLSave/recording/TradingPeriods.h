// A day's trading periods in the minute numbering that the minute-bar
// builders work in. The minutes run forward through the trading day: when
// the day starts the evening before (a night session: the first period ends
// before it begins, or the second begins before the first), the evening's
// minutes count back from midnight and are negative. The dynamic minute
// block counts on from the evening's midnight instead (EveningShift).
#ifndef QLSAVE_RECORDING_TRADINGPERIODS_H_
#define QLSAVE_RECORDING_TRADINGPERIODS_H_

namespace QLRecord {

constexpr int kMinutesPerDay = 1440;
// Periods a market may have.
constexpr int kMaxTradingPeriods = 8;
// The call auction's bar lies this many minutes before the first period.
constexpr int kCallAuctionMinutes = 5;
// On a night session, times up to this many minutes before the evening's
// first period still belong to the evening.
constexpr int kEveningLeadMinutes = 99;
// Dates after this one are real dates.
constexpr int kEarliestDate = 19900101;

struct TradingPeriods {
  int count = 0;
  int begin[kMaxTradingPeriods] = {};  // in the day's numbering
  int end[kMaxTradingPeriods] = {};
  bool night = false;
  int clockBegin = 0;  // the first period's begin as a time of day

  // A day with `n` periods (at most 8 are taken; none without arrays).
  TradingPeriods(int n, const short* pBegin, const short* pEnd);

  // The minutes the periods hold.
  int Minutes() const;
  // The day's first bar minute: the first period's begin, and for
  // `callAuction` the call-auction minutes before it.
  int FirstBarMinute(bool callAuction) const;
  // What a minute of this numbering gains in the dynamic minute block, whose
  // minutes count on from the midnight before the first period's begin: a
  // day on a night session, else nothing.
  int EveningShift() const;
  // The period that holds `minute`, or -1.
  int PeriodOf(int minute) const;
  // The day's minute of a time of day on `date`: on a night session a time
  // of an earlier real date, from a little before the evening's first
  // period on, belongs to the evening.
  int DayMinute(int clockMinute, int date, int tradingDate) const;
};

// Futures and options have no call-auction bar before their first period.
bool HasCallAuctionBar(int nType);

}  // namespace QLRecord

#endif  // QLSAVE_RECORDING_TRADINGPERIODS_H_
