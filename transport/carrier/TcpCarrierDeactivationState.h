#pragma once
// What a carrier on a byte-stream connection leaves to its successor: the
// commands it had queued but never handed to a connection, oldest first, with
// their bodies as they were before the rotation (the successor rotates them
// once as it writes them), and the send and acknowledgement handlers of those
// commands.
//
// Disclosed to the carrier that takes over, the commands go out there as one
// batch; every send handler runs once the whole batch was written there, and
// every acknowledgement handler once it was acknowledged (or with the error
// that stopped it). A state disclosed once has nothing more to hand on. A
// state discarded, or destroyed while it still holds handlers, calls each of
// them once with AsioLib 1 ("RemoteSession is already ending"): nobody waits
// for a command that will never go out.

#include "core/commands/CCommand.h"
#include "transport/carrier/CarrierDeactivationState.h"
#include "transport/connection/IConnection.h"

#include <boost/asio/io_context.hpp>

#include <memory>
#include <vector>

namespace oxasiolib {

class TcpCarrierDeactivationState : public CarrierDeactivationState {
 public:
  using CommandList = std::vector<oxhelper::CCommand>;

  // Handlers are called through the service, never inline.
  TcpCarrierDeactivationState(boost::asio::io_context& io, CommandList commands,
                              std::vector<SendHandler> ackHandlers, std::vector<SendHandler> handlers);
  ~TcpCarrierDeactivationState() override;

  void DiscloseStateToCarrier(const std::shared_ptr<Carrier>& carrier) override;
  void Discard() override;

  const CommandList& GetCommands() const { return m_commands; }
  std::size_t GetAckHandlerCount() const { return m_ackHandlers.size(); }
  std::size_t GetHandlerCount() const { return m_handlers.size(); }

 private:
  // Posts every handler with AsioLib 1 and empties the lists.
  void FailHandlers();

  boost::asio::io_context& m_io;
  CommandList m_commands;
  std::vector<SendHandler> m_ackHandlers;
  std::vector<SendHandler> m_handlers;
};

}  // namespace oxasiolib
