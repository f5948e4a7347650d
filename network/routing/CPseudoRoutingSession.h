#pragma once
// The meeting control that a session's pseudo router runs on the device: the
// meeting's authority with two connections, the loopback sender (this
// device's participant) and the relay sender (the partner's side). It names a
// connection by the session's carriers, admits every connection, and tells
// the partner's side when a participant becomes an organizer (a meeting
// authentication command of type 14, class 8: 100 organizer, 101 on the
// loopback sender, through the relay on the Router carrier).
//
// Only the loopback sender speaks for the meeting: the partner's side acts
// for its own participants only (it closes its own streams, changes its own
// subscriptions, removes its own participants, changes no roles, joins none
// as organizer: the device's participant is the meeting's host) and within
// the meeting control's bounds for a peer (admissions, streams).

#include "meetings/CMeetingControl.h"

#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace oxnetwork {

class CLoopbackSender;
class CRelaySender;
class PrioritizedCommandUDPDataFactory;

class CPseudoRoutingSession : public oxasiolib::CMeetingControl {
 public:
  static constexpr std::uint8_t kOrganizerType = 14;
  static constexpr std::uint8_t kOrganizerClass = 8;

  // Control state 0; the factories of the pseudo router (direct stream
  // reader and writer, UDP-data commands, non-prioritised senders).
  CPseudoRoutingSession(std::int32_t meetingType, std::int32_t sessionNumber, std::int32_t statisticsKind,
                        std::shared_ptr<CLoopbackSender> loopback, std::shared_ptr<CRelaySender> relay,
                        boost::asio::io_context& io, oxhelper::DeadlineTimerFactory timers = {});
  ~CPseudoRoutingSession() override;

  std::wstring GetConnectionText(const std::shared_ptr<oxasiolib::IRemoteSender>& connection) override;
  void OnParticipantBecameOrganizer(const std::shared_ptr<oxasiolib::CParticipantRouter>& participant) override;
  bool SpeaksForTheMeeting(const std::shared_ptr<oxasiolib::IRemoteSender>& connection) const override;

  const std::shared_ptr<CLoopbackSender>& GetLoopbackSender() const { return m_loopback; }
  const std::shared_ptr<CRelaySender>& GetRelaySender() const { return m_relay; }
  // The prioritized commands made for the meeting's streams so far.
  std::uint32_t GetCommandCount() const;

 private:
  CPseudoRoutingSession(std::int32_t meetingType, std::int32_t sessionNumber, std::int32_t statisticsKind,
                        std::shared_ptr<CLoopbackSender> loopback, std::shared_ptr<CRelaySender> relay,
                        std::shared_ptr<PrioritizedCommandUDPDataFactory> commandFactory, boost::asio::io_context& io,
                        oxhelper::DeadlineTimerFactory timers);

  const std::shared_ptr<CLoopbackSender> m_loopback;
  const std::shared_ptr<CRelaySender> m_relay;
  const std::shared_ptr<PrioritizedCommandUDPDataFactory> m_commandFactory;
};

}  // namespace oxnetwork
