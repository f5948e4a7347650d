#pragma once
// A sender that looks like a remote session to the meeting control of a
// session's pseudo router: the loopback sender (this device's participant)
// and the relay sender (the partner's side) derive from it. A send is posted
// to the sender's own strand, where SendInternal runs, so that the sends of one
// sender keep their order; the relay sender overrides this and sends in the
// caller's turn. Either way no handler of the caller runs inside its call (the
// meeting control sends while it holds its lock).
//
// The session is reached through a weak reference; once it has gone a
// sender still completes what it is given.

#include "core/commands/CCommand.h"
#include "core/runtime/PlatformDescriptors.h"
#include "transport/connection/IConnection.h"
#include "transport/session/IRemoteSender.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace oxnetwork {

class OXSessionInformation;

// The carrier commands the pseudo router routes: meeting control (57) and
// the four data-stream types.
inline constexpr std::uint16_t kPseudoMeetingControl = 57;
inline constexpr std::uint16_t kPseudoMeetingAuthentication = 59;
bool IsPseudoDataStreamType(std::uint16_t type);
bool IsPseudoRoutedType(std::uint16_t type);

class CPseudoRemoteSender : public oxasiolib::IRemoteSender,
                            public std::enable_shared_from_this<CPseudoRemoteSender> {
 public:
  CPseudoRemoteSender(boost::asio::io_context& io, std::weak_ptr<OXSessionInformation> session);
  ~CPseudoRemoteSender() override;

  // Posts SendInternal with copies of the command and both handlers; the
  // selection is not used. Throws std::bad_weak_ptr when the sender is not
  // shared-owned (nothing is posted then).
  void SendCommand(const oxhelper::CCommand& command, oxasiolib::SendHandler handler,
                   oxasiolib::SendHandler ackHandler, oxhelper::CarrierType selection) override;
  void DisconnectAndEndSession(std::uint32_t reason) override;
  std::uint64_t GetId() const override { return 0; }

  // The session's carriers as carrier control names them; empty once the
  // session has gone.
  std::wstring GetConnectionDescription() const;

 protected:
  // Runs on the sender's strand; completes both handlers (each once).
  virtual void SendInternal(const oxhelper::CCommand& command, oxasiolib::SendHandler handler,
                            oxasiolib::SendHandler ackHandler) = 0;
  std::shared_ptr<OXSessionInformation> LockSession() const { return m_session.lock(); }
  static void Complete(oxasiolib::SendHandler& handler, oxasiolib::SendHandler& ackHandler,
                       const boost::system::error_code& error);
  // Runs SendInternal within the caller's call; a handler completed before
  // it returns is posted to the strand, one completed later runs where it
  // is completed.
  void SendInternalNow(const oxhelper::CCommand& command, oxasiolib::SendHandler handler,
                       oxasiolib::SendHandler ackHandler);

 private:
  boost::asio::strand<boost::asio::io_context::executor_type> m_strand;
  const std::weak_ptr<OXSessionInformation> m_session;
};

}  // namespace oxnetwork
