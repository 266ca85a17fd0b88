#include "netframe/CTime.h"

#include <ctime>

CTime CTime::GetCurrentTime() {
  const time_t now = time(nullptr);
  struct tm local = {};
  localtime_r(&now, &local);  // reentrant: several threads send at once
  return CTime(local.tm_year, local.tm_mon, local.tm_mday, local.tm_hour, local.tm_min,
               local.tm_sec);
}
