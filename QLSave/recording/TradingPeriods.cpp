#include "QLSave/recording/TradingPeriods.h"

#include <algorithm>

#include "QLSave/recording/RecordingFormats.h"

namespace QLRecord {

TradingPeriods::TradingPeriods(int n, const short* pBegin, const short* pEnd) {
  if (!pBegin || !pEnd) return;
  count = std::clamp(n, 0, kMaxTradingPeriods);
  if (count == 0) return;
  clockBegin = pBegin[0];
  night = pEnd[0] < pBegin[0] || (count > 1 && pBegin[1] < pBegin[0]);
  // The evening runs until a period crosses midnight or the next one begins
  // earlier in the clock's day; from there on minutes are the clock's.
  bool evening = night;
  for (int i = 0; i < count; ++i) {
    int b = pBegin[i];
    int e = pEnd[i];
    if (evening && i > 0 && pBegin[i] < pBegin[i - 1]) evening = false;
    if (evening) {
      b -= kMinutesPerDay;
      if (e >= pBegin[i]) {
        e -= kMinutesPerDay;
      } else {
        evening = false;  // crosses midnight: ends in the morning
      }
    } else if (e < b) {
      e += kMinutesPerDay;  // a later period that crosses midnight
    }
    begin[i] = b;
    end[i] = e;
  }
}

int TradingPeriods::Minutes() const {
  int minutes = 0;
  for (int i = 0; i < count; ++i) minutes += end[i] - begin[i] + 1;
  return minutes;
}

int TradingPeriods::FirstBarMinute(bool callAuction) const {
  const int first = count > 0 ? begin[0] : 0;
  return callAuction ? first - kCallAuctionMinutes : first;
}

int TradingPeriods::EveningShift() const { return night ? kMinutesPerDay : 0; }

int TradingPeriods::PeriodOf(int minute) const {
  for (int i = 0; i < count; ++i) {
    if (minute >= begin[i] && minute <= end[i]) return i;
  }
  return -1;
}

int TradingPeriods::DayMinute(int clockMinute, int date, int tradingDate) const {
  if (night && date > kEarliestDate && date < tradingDate &&
      clockMinute >= clockBegin - kEveningLeadMinutes) {
    return clockMinute - kMinutesPerDay;
  }
  return clockMinute;
}

bool HasCallAuctionBar(int nType) { return !TypeClass::IsDerivative(nType); }

}  // namespace QLRecord
