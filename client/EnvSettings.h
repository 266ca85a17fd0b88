// The process-wide run-time settings that QLX_SetEnv changes, each read whole
// at every use (nothing caches them): the heartbeat interval and the missed
// heartbeats before a connection expires, the open time limit, the pack-over
// notices and the heartbeat mode. Any thread may read or set them.
#ifndef CLIENT_ENVSETTINGS_H_
#define CLIENT_ENVSETTINGS_H_

#include <atomic>
#include <cstdint>

// Setting ids of QLX_SetEnv.
enum QLX_ENV_ID {
  QLX_ENV_HEARTBEAT_INTERVAL = 0,  // seconds; 0 restores the default
  QLX_ENV_HEARTBEAT_MISSED = 1,    // heartbeats missed before expiry; 0 restores the default
  QLX_ENV_OPEN_TIME_LIMIT = 2,     // seconds; 0 restores the default
  QLX_ENV_PACK_OVER = 3,           // any value but 0 switches the notices on
  QLX_ENV_HEARTBEAT_MODE = 4,      // 0 to 2; another value stores 0 (no expiry check)
};

class EnvSettings {
 public:
  static constexpr uint32_t kDefaultHeartbeatInterval = 10;
  static constexpr uint32_t kDefaultHeartbeatMissed = 2;
  static constexpr uint32_t kDefaultOpenTimeLimit = 30;
  static constexpr int32_t kDefaultHeartbeatMode = 1;
  static constexpr int32_t kMaxHeartbeatMode = 2;

  static EnvSettings& GetInstance();

  // Applies the value rule of the setting; false for an unknown id (nothing
  // changes).
  bool Set(int nId, uint32_t nValue);

  uint32_t HeartbeatInterval() const { return m_nHeartbeatInterval.load(); }
  uint32_t HeartbeatMissed() const { return m_nHeartbeatMissed.load(); }
  uint32_t OpenTimeLimit() const { return m_nOpenTimeLimit.load(); }
  bool PackOver() const { return m_bPackOver.load(); }
  int32_t HeartbeatMode() const { return m_nHeartbeatMode.load(); }

 private:
  EnvSettings();

  std::atomic<uint32_t> m_nHeartbeatInterval;
  std::atomic<uint32_t> m_nHeartbeatMissed;
  std::atomic<uint32_t> m_nOpenTimeLimit;
  std::atomic<bool> m_bPackOver;
  std::atomic<int32_t> m_nHeartbeatMode;
};

#endif  // CLIENT_ENVSETTINGS_H_
