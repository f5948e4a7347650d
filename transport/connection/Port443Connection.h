#pragma once
// A TCP connection made for port 443 (port class 1, protocol Port443); the
// TCP carrier reports it as its transport kind.

#include "transport/connection/CTcpConnection.h"

namespace oxasiolib {

class Port443Connection : public CTcpConnection {
 public:
  // On the process-wide I/O service.
  Port443Connection();
  // On the given service, with timers of the given factory (the default one when empty).
  explicit Port443Connection(boost::asio::io_context& service, const oxhelper::DeadlineTimerFactory& timers = {});
  ~Port443Connection() override;
};

}  // namespace oxasiolib
