/*
 * Carries commands from a caller to a derived sender's SendInternal, either through the strand
 * (SendCommand) or within the call (SendInternalNow). Both ways keep the caller's handlers from
 * running inside its call. Derived senders finish through Complete and reach the session through
 * LockSession.
 */
#include "network/routing/CPseudoRemoteSender.h"

#include "network/session/CarrierControl.h"
#include "network/session/OXSessionInformation.h"

#include <boost/asio/post.hpp>

#include <atomic>
#include <memory>
#include <utility>

namespace oxnetwork {

bool IsPseudoDataStreamType(std::uint16_t type) { return type == 107 || type == 116 || type == 118 || type == 119; }

bool IsPseudoRoutedType(std::uint16_t type) { return type == kPseudoMeetingControl || IsPseudoDataStreamType(type); }

CPseudoRemoteSender::CPseudoRemoteSender(boost::asio::io_context& io, std::weak_ptr<OXSessionInformation> session)
    : m_strand(boost::asio::make_strand(io)), m_session(std::move(session)) {}

CPseudoRemoteSender::~CPseudoRemoteSender() = default;

void CPseudoRemoteSender::SendCommand(const oxhelper::CCommand& command, oxasiolib::SendHandler handler,
                                      oxasiolib::SendHandler ackHandler, oxhelper::CarrierType /*selection*/) {
  // The posted work owns the sender, so it stays alive until SendInternal has run even if the
  // caller drops it at once.
  std::shared_ptr<CPseudoRemoteSender> self = shared_from_this();
  boost::asio::post(m_strand, [self = std::move(self), command, handler = std::move(handler),
                               ackHandler = std::move(ackHandler)]() mutable {
    self->SendInternal(command, std::move(handler), std::move(ackHandler));
  });
}

void CPseudoRemoteSender::SendInternalNow(const oxhelper::CCommand& command, oxasiolib::SendHandler handler,
                                          oxasiolib::SendHandler ackHandler) {
  // Shared by both wrapped handlers, which may outlive this call. A handler completed while it is
  // true is posted to the strand; after the store(false) below it runs directly.
  const auto inside = std::make_shared<std::atomic<bool>>(true);
  const auto guard = [this, &inside](oxasiolib::SendHandler original) -> oxasiolib::SendHandler {
    // An empty handler must stay empty: wrapped, it would pass the test in Complete and then be
    // called.
    if (!original) return original;
    return [inside, strand = m_strand, original = std::move(original)](const boost::system::error_code& error) {
      if (inside->load()) {
        boost::asio::post(strand, [original, error] { original(error); });
      } else {
        original(error);
      }
    };
  };
  SendInternal(command, guard(std::move(handler)), guard(std::move(ackHandler)));
  inside->store(false);
}

void CPseudoRemoteSender::DisconnectAndEndSession(std::uint32_t /*reason*/) {}

std::wstring CPseudoRemoteSender::GetConnectionDescription() const {
  const std::shared_ptr<OXSessionInformation> session = LockSession();
  if (!session || !session->carrierControl) return std::wstring();
  return session->carrierControl->GetCarrierDescription();
}

void CPseudoRemoteSender::Complete(oxasiolib::SendHandler& handler, oxasiolib::SendHandler& ackHandler,
                                   const boost::system::error_code& error) {
  // Each handler is emptied before it is called, so a second Complete on the same variables does
  // nothing. The send handler runs before the ack handler.
  if (handler) std::exchange(handler, {})(error);
  if (ackHandler) std::exchange(ackHandler, {})(error);
}

}  // namespace oxnetwork
