/*
 * Keeps unsent commands and their handlers until they are handed to a successor carrier, discarded
 * or destroyed. Each of these ways out empties the member lists before any handler can run, so a
 * later one finds nothing left to call. Handing on folds each handler list into a single callable
 * for the whole batch; the failing paths post the handlers one by one.
 */
#include "transport/carrier/TcpCarrierDeactivationState.h"

#include "core/runtime/Logging.h"
#include "core/runtime/PlatformDescriptors.h"
#include "transport/connection/AsioLibCategory.h"
#include "transport/carrier/Carrier.h"

#include <boost/asio/post.hpp>
#include <boost/format.hpp>

#include <utility>

namespace oxasiolib {
namespace {

// Calls every handler of the list with the error it is given.
SendHandler TcpDeactivationFanOut(std::vector<SendHandler> handlers) {
  // The callable owns the list, so it stays usable after this state is gone. Given three handlers
  // with the second empty, one call runs the first and the third.
  return [handlers = std::move(handlers)](const boost::system::error_code& error) {
    for (const SendHandler& handler : handlers) {
      if (handler) handler(error);
    }
  };
}

}  // namespace

TcpCarrierDeactivationState::TcpCarrierDeactivationState(boost::asio::io_context& io, CommandList commands,
                                                         std::vector<SendHandler> ackHandlers,
                                                         std::vector<SendHandler> handlers)
    : CarrierDeactivationState(oxhelper::CarrierType::Router),
      m_io(io),
      m_commands(std::move(commands)),
      m_ackHandlers(std::move(ackHandlers)),
      m_handlers(std::move(handlers)) {}

TcpCarrierDeactivationState::~TcpCarrierDeactivationState() { FailHandlers(); }

void TcpCarrierDeactivationState::DiscloseStateToCarrier(const std::shared_ptr<Carrier>& carrier) {
  // Without commands or a carrier nothing is moved out: the handlers stay here, and Discard or the
  // destructor still fails them.
  if (m_commands.empty() || !carrier) return;
  if (oxhelper::GetLogLevel() <= 70) {
    oxhelper::LogFormatted(boost::wformat(L"TcpCarrierDeactivationState::DiscloseStateToCarrier: flush send buffer "
                                          L"to partner (%1% commands)") %
                               m_commands.size(),
                           70);
  }
  // Handed on once: the lists leave the state with the batch.
  CommandList commands = std::exchange(m_commands, CommandList());
  SendHandler sent = TcpDeactivationFanOut(std::exchange(m_handlers, {}));
  SendHandler acknowledged = TcpDeactivationFanOut(std::exchange(m_ackHandlers, {}));
  carrier->SendCmds(std::move(commands), std::move(sent), std::move(acknowledged));
}

void TcpCarrierDeactivationState::Discard() {
  m_commands.clear();
  FailHandlers();
}

void TcpCarrierDeactivationState::FailHandlers() {
  if (m_handlers.empty() && m_ackHandlers.empty()) return;
  std::vector<SendHandler> handlers = std::exchange(m_handlers, {});
  for (SendHandler& handler : std::exchange(m_ackHandlers, {})) handlers.push_back(std::move(handler));
  const boost::system::error_code ending = MakeAsioLibError(AsioLib_RemoteSessionEnding);
  for (SendHandler& handler : handlers) {
    // The posted call owns its handler and error and touches no member, because the destructor
    // also comes through here and the call may run after the state is gone. The io_context is held
    // by reference and must still exist at this point.
    if (handler) boost::asio::post(m_io, [call = std::move(handler), ending]() { call(ending); });
  }
}

}  // namespace oxasiolib
