#pragma once
// The sending side of the device's keep-alive connection as the rest of the
// network side sees it: carrier commands handed here go to the keep-alive
// client's send queue and travel over whatever keep-alive connection is up,
// now or after the next reconnect. The keep-alive client supplies the one
// implementation; the network start-up installs it as the process-wide
// channel and releases it when the network side stops.
//
// The static Send functions reach the process-wide channel from any thread.
// Before a channel is installed and after it was released they drop the
// commands with a level-300 line: an acknowledged router command among them
// then ends by its acknowledgement time-out, never by silence.

#include "core/commands/CCommand.h"

#include <memory>
#include <vector>

namespace oxasiolib {

class CKeepAliveChannel {
 public:
  CKeepAliveChannel() = default;
  CKeepAliveChannel(const CKeepAliveChannel&) = delete;
  CKeepAliveChannel& operator=(const CKeepAliveChannel&) = delete;
  virtual ~CKeepAliveChannel();

  // keepOverReconnect: the command goes out again on the next keep-alive
  // connection when this one ends before it was acknowledged.
  virtual void SendCommand(const oxhelper::CCommand& command, bool keepOverReconnect) = 0;
  virtual void SendCommands(const std::vector<oxhelper::CCommand>& commands, bool keepOverReconnect) = 0;
  virtual void SendCommand(oxhelper::CCommand&& command, bool keepOverReconnect) = 0;
  virtual void SendCommands(std::vector<oxhelper::CCommand>&& commands, bool keepOverReconnect) = 0;

  // The process-wide channel's SendCommands; dropped (level 300) without one.
  static void Send(std::vector<oxhelper::CCommand>&& commands, bool keepOverReconnect);
  static void Send(const std::vector<oxhelper::CCommand>& commands, bool keepOverReconnect);

  // Installs the process-wide channel, replacing (and releasing) an earlier
  // one; empty releases it. Safe from any thread.
  static void SetChannel(std::shared_ptr<CKeepAliveChannel> channel);
  // The process-wide channel; empty when none is installed.
  static std::shared_ptr<CKeepAliveChannel> GetChannel();
};

}  // namespace oxasiolib
