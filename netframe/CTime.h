// A broken-down local time: years since 1900, month from 0, day, hour,
// minute and second.
#ifndef NETFRAME_CTIME_H_
#define NETFRAME_CTIME_H_

class CTime {
 public:
  CTime(int nYear, int nMonth, int nDay, int nHour, int nMinute, int nSecond)
      : m_nYear(nYear), m_nMonth(nMonth), m_nDay(nDay), m_nHour(nHour), m_nMinute(nMinute),
        m_nSecond(nSecond) {}
  virtual ~CTime() = default;

  // The local time now.
  static CTime GetCurrentTime();

  int GetYear() const { return m_nYear; }
  int GetMonth() const { return m_nMonth; }
  int GetDay() const { return m_nDay; }
  int GetHour() const { return m_nHour; }
  int GetMinute() const { return m_nMinute; }
  int GetSecond() const { return m_nSecond; }

 private:
  int m_nYear;
  int m_nMonth;
  int m_nDay;
  int m_nHour;
  int m_nMinute;
  int m_nSecond;
};

#endif  // NETFRAME_CTIME_H_
