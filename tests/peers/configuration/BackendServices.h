#pragma once
// The services of the test deployment that a keep-alive server carries over
// the secure network, put together for the lab and the end-to-end worlds:
// the configuration service (13 provider registration and the
// instant-support backend, 30 configuration) and the statistics sink (28),
// each a device of the secure-network service end. Router commands to their
// IDs reach the service end; the configuration service's pushes to a device
// (class 21 of the instant-support backend) go out as router commands of the
// keep-alive server, and what an answer left to send follows the answer.
// One line per command handled goes to the observer (on the keep-alive
// server's thread, or the caller's for a push).

#include <cstdint>
#include <functional>
#include <string>

#include <boost/date_time/posix_time/ptime.hpp>

#include "tests/peers/configuration/ConfigurationService.h"
#include "tests/peers/configuration/StatisticsSink.h"
#include "tests/peers/securenetwork/SecureNetworkServiceEnd.h"

namespace oxtest::peers {

class KeepAlivePeer;

class BackendServices {
 public:
  using LineObserver = std::function<void(const std::string& line)>;

  // Registers the services at the keep-alive server (which must outlive this);
  // the service devices check certificates at the clock's time (the
  // system's in UTC when empty).
  BackendServices(KeepAlivePeer& keepAlive, ConfigurationService::Features features, LineObserver lines = {},
                  std::function<boost::posix_time::ptime()> clock = {});
  ~BackendServices();
  BackendServices(const BackendServices&) = delete;
  BackendServices& operator=(const BackendServices&) = delete;

  ConfigurationService& Configuration() { return m_configuration; }
  StatisticsSink& Statistics() { return m_statistics; }

 private:
  void Line(const std::string& line) const;

  KeepAlivePeer& m_keepAlive;
  const LineObserver m_lines;
  ConfigurationService m_configuration;
  StatisticsSink m_statistics;
  SecureNetworkServiceEnd m_end;
};

}  // namespace oxtest::peers
