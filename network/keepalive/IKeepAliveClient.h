#pragma once
// What the rest of the network side reaches of the process-wide keep-alive
// client: its keep-alive session, the send queue of the keep-alive channel.
// The network start registers the client after making it and removes it
// before releasing it; while none is registered, senders drop their commands.

#include "transport/keepalive/KeepAliveSession.h"

#include <memory>

namespace oxnetwork {

class IKeepAliveClient {
 public:
  virtual ~IKeepAliveClient() = default;
  virtual std::shared_ptr<oxasiolib::KeepAliveSession> GetKeepAliveSession() = 0;
};

// Registration; empty removes. Safe from any thread.
void SetKeepAliveClient(std::shared_ptr<IKeepAliveClient> client);
std::shared_ptr<IKeepAliveClient> GetKeepAliveClient();
// The registered client's session; empty without a client or session.
std::shared_ptr<oxasiolib::KeepAliveSession> GetKeepAliveClientSession();

}  // namespace oxnetwork
