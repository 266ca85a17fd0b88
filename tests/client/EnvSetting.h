// A run-time setting (QLX_SetEnv) for one test, set back after it.
#ifndef TESTS_CLIENT_ENVSETTING_H_
#define TESTS_CLIENT_ENVSETTING_H_

#include <cstdint>

#include "client/EnvSettings.h"

namespace clienttest {

class EnvSetting {
 public:
  // after: the value set back (0 restores the default of most settings).
  EnvSetting(int id, uint32_t value, uint32_t after) : id_(id), after_(after) {
    EnvSettings::GetInstance().Set(id, value);
  }
  ~EnvSetting() { EnvSettings::GetInstance().Set(id_, after_); }
  EnvSetting(const EnvSetting&) = delete;
  EnvSetting& operator=(const EnvSetting&) = delete;

 private:
  const int id_;
  const uint32_t after_;
};

}  // namespace clienttest

#endif  // TESTS_CLIENT_ENVSETTING_H_
