/*
 * Holds the one process-wide settings object, built at the first GetInstance call, and applies
 * each setting's value rule as it is set.
 */
#include "client/EnvSettings.h"

EnvSettings& EnvSettings::GetInstance() {
  // A function-local static is built once, even when several threads make the first call together.
  static EnvSettings settings;
  return settings;
}

EnvSettings::EnvSettings()
    : m_nHeartbeatInterval(kDefaultHeartbeatInterval),
      m_nHeartbeatMissed(kDefaultHeartbeatMissed),
      m_nOpenTimeLimit(kDefaultOpenTimeLimit),
      m_bPackOver(false),
      m_nHeartbeatMode(kDefaultHeartbeatMode) {}

namespace {

// Zero restores the default instead of being stored.
uint32_t OrDefault(uint32_t nValue, uint32_t nDefault) { return nValue != 0 ? nValue : nDefault; }

}  // namespace

bool EnvSettings::Set(int nId, uint32_t nValue) {
  switch (nId) {
    case QLX_ENV_HEARTBEAT_INTERVAL:
      m_nHeartbeatInterval = OrDefault(nValue, kDefaultHeartbeatInterval);
      return true;
    case QLX_ENV_HEARTBEAT_MISSED:
      m_nHeartbeatMissed = OrDefault(nValue, kDefaultHeartbeatMissed);
      return true;
    case QLX_ENV_OPEN_TIME_LIMIT:
      m_nOpenTimeLimit = OrDefault(nValue, kDefaultOpenTimeLimit);
      return true;
    case QLX_ENV_PACK_OVER:
      m_bPackOver = nValue != 0;
      return true;
    case QLX_ENV_HEARTBEAT_MODE:
      // A mode above kMaxHeartbeatMode stores 0 instead of being refused, e.g. 5 stores 0, and Set
      // still returns true.
      m_nHeartbeatMode = nValue <= uint32_t(kMaxHeartbeatMode) ? int32_t(nValue) : 0;
      return true;
    default:
      return false;
  }
}
