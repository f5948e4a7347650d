#pragma once
// A map factory for the layers above the connection map: each Create makes
// the real SecureNetworkConnectionMap over connection doubles
// (RecordingSecureNetworkConnectionFactory), with a cleanup timer that never
// runs by itself, and keeps it and its connection factory for the test.

#include "core/runtime/RecurringTimer.h"
#include "encryption/securenetwork/SecureNetworkConnectionMap.h"
#include "tests/peers/securenetwork/RecordingSecureNetworkConnection.h"

#include <memory>
#include <mutex>

namespace oxtest {

class RecordingConnectionMapFactory : public oxencrypt::ISecureNetworkConnectionMapFactory {
 public:
  std::shared_ptr<oxencrypt::ISecureNetworkConnectionMap> Create() override {
    auto connections = std::make_shared<RecordingSecureNetworkConnectionFactory>();
    auto map = std::make_shared<oxencrypt::SecureNetworkConnectionMap>(
        connections, oxencrypt::SecureNetworkConnectionMap::TickSource{},
        [](std::function<void()>, const boost::posix_time::time_duration&) {
          return std::make_shared<IdleRecurringTimer>();
        });
    map->StartCleanup();
    std::lock_guard lock(m_mutex);
    m_connections = connections;
    m_map = map;
    return map;
  }

  // Of the last Create.
  std::shared_ptr<RecordingSecureNetworkConnectionFactory> Connections() const {
    std::lock_guard lock(m_mutex);
    return m_connections;
  }
  std::shared_ptr<oxencrypt::SecureNetworkConnectionMap> Map() const {
    std::lock_guard lock(m_mutex);
    return m_map.lock();
  }

 private:
  // A cleanup timer that never fires.
  class IdleRecurringTimer : public oxhelper::IRecurringTimer {
   public:
    void Start() override {}
    void Stop() override {}
    void Pause() override {}
    void SetInterval(const boost::posix_time::time_duration& value) override { m_interval = value; }
    boost::posix_time::time_duration GetInterval() const override { return m_interval; }

   private:
    boost::posix_time::time_duration m_interval;
  };

  mutable std::mutex m_mutex;
  std::shared_ptr<RecordingSecureNetworkConnectionFactory> m_connections;
  std::weak_ptr<oxencrypt::SecureNetworkConnectionMap> m_map;
};

}  // namespace oxtest
