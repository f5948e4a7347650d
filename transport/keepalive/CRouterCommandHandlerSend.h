#pragma once
// The send handler: emits a parameter command that this device originates as
// a router command from its own client ID. Everything it does not route
// itself (a device has no routes) goes up the keep-alive channel. Send
// handlers are made per message by the process-wide send factory and
// released after SendRouterCommand.

#include "core/commands/AckWrapper.h"
#include "core/commands/BCommand.h"
#include "transport/keepalive/CRouterCommandHandlerBase.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <memory>

namespace oxasiolib {

class CRouterCommandHandlerSend : public CRouterCommandHandlerBase {
 public:
  explicit CRouterCommandHandlerSend(SendHelperPtr sendHelper);
  ~CRouterCommandHandlerSend() override;

  Routes GetRoutes(std::int32_t target) override;
  // Up the keep-alive channel.
  void HandleNoRoutes(const oxhelper::tRouterCmd& header, const std::vector<oxhelper::CCommand>& chunks,
                      const SendHelperPtr& sendHelper) override;
  // With an acknowledgement wanted: completes the local pending
  // acknowledgement with the result, posted to the shared I/O service.
  void HandleResult(const oxhelper::tRouterCmd& header, std::int32_t result,
                    const SendHelperPtr& sendHelper) override;

  // Cuts the command into pieces from this device to the target (asking for an
  // acknowledgement when a handler is given, which hears back within the
  // time-out) and sends them.
  void SendRouterCommand(std::int32_t target, const oxhelper::BCommand& command,
                         const oxrcmd::ReplyHandler& ackHandler, const boost::posix_time::time_duration& ackTimeout);

 private:
  SendHelperPtr m_sendHelper;
};

// Makes send handlers. One factory is process-wide: the network start-up
// installs it; until then GetRouterCommandHandlerSendFactory() answers null.
class CRouterCommandHandlerSendFactory {
 public:
  CRouterCommandHandlerSendFactory() = default;
  CRouterCommandHandlerSendFactory(const CRouterCommandHandlerSendFactory&) = delete;
  CRouterCommandHandlerSendFactory& operator=(const CRouterCommandHandlerSendFactory&) = delete;
  virtual ~CRouterCommandHandlerSendFactory();
  virtual std::unique_ptr<CRouterCommandHandlerSend> Create(
      const CRouterCommandHandlerBase::SendHelperPtr& sendHelper);
};

// Creates a new factory, makes it the process-wide one and releases the
// previous one. Safe from any thread.
void InstallRouterCommandHandlerSendFactory();
// Installs the given factory (a subclass; empty releases the current one).
void SetRouterCommandHandlerSendFactory(std::shared_ptr<CRouterCommandHandlerSendFactory> factory);
// The process-wide factory; empty before the first installation.
std::shared_ptr<CRouterCommandHandlerSendFactory> GetRouterCommandHandlerSendFactory();

}  // namespace oxasiolib
