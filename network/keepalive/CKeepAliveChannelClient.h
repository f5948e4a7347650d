#pragma once
// The process-wide keep-alive channel of the network side: every send goes to
// the keep-alive client's session, which queues it for the channel. Made by
// the network start after the keep-alive client and released by the network
// stop before the client goes; a send while no client exists drops the
// commands with a level-400 line.

#include "transport/keepalive/CKeepAliveChannel.h"

#include <vector>

namespace Oxbrindle_ClientFunctions {

class CKeepAliveChannelClient final : public oxasiolib::CKeepAliveChannel {
 public:
  ~CKeepAliveChannelClient() override;

  void SendCommand(const oxhelper::CCommand& command, bool keepOverReconnect) override;
  void SendCommands(const std::vector<oxhelper::CCommand>& commands, bool keepOverReconnect) override;
  void SendCommand(oxhelper::CCommand&& command, bool keepOverReconnect) override;
  // An empty list is ignored.
  void SendCommands(std::vector<oxhelper::CCommand>&& commands, bool keepOverReconnect) override;

  // Installs a new channel client as the process-wide channel (releasing the previous one).
  static void Create();
  // Empties the process-wide channel.
  static void Release();
};

}  // namespace Oxbrindle_ClientFunctions
