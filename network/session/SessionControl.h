#pragma once
// The life of a session on the network side: announces an incoming session to
// the GUI side once the router connection stands, runs the session time-out
// that the partner's session mode sets, ends the session with a reason code,
// and, once the transport session has gone, finishes it exactly once (tells
// the GUI side, shuts the members down, clears a one-time predefined session
// password when no session of the OS session runs any more, and tells the
// session table). It also relays the partner's reconnect state to the GUI
// side and joins the session's own participant into the session's meeting.
//
// The time-out is armed, cancelled and expires on the member's strand. Every
// arm gets a number; the finish's cancel advances it (SetTimeout(0) does
// not), and an expiry whose number is no longer the current one, or one after
// the finish, does nothing. A pending wait holds the record.
//
// SessionControliOS is the variant that this platform's initializer makes.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime/CByteArrayWrapper.h"
#include "core/runtime/DeadlineTimer.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "network/routing/RouteRecords.h"
#include "network/session/ISessionControl.h"

namespace oxnetwork {

class CInterProcessNetwork;

// Where a session control runs, and what it reaches; empty fields take the
// process's own.
struct SessionControlEnvironment {
  // The I/O service of the time-out's strand.
  boost::asio::io_context* io = nullptr;
  oxhelper::DeadlineTimerFactory timers;
  // The command-channel hub (status texts and message boxes).
  std::function<std::shared_ptr<CInterProcessNetwork>()> hub;
  // The text of the partner's address in a local-network session; throws
  // boost::system::system_error when the address cannot be written.
  std::function<std::string(const boost::asio::ip::address&)> formatAddress;
};

class SessionControl : public ISessionControl {
 public:
  // Session-ended command (class 2, type 4) and session-started command (type 1).
  static constexpr std::uint8_t kSessionCommandClass = 2;
  static constexpr std::uint8_t kSessionStartedType = 1;
  static constexpr std::uint8_t kSessionEndedType = 4;
  // End reasons of this member.
  static constexpr std::int32_t kTimeoutEndReason = 6;
  static constexpr std::int32_t kNoOSSessionEndReason = 7;

  explicit SessionControl(OXSessionInformation& session, SessionControlEnvironment environment = {});
  ~SessionControl() override;

  // The router connection of an incoming session stands: takes the OS
  // session, marks it and announces the session to the GUI process.
  void StartIncomingSession(const oxhelper::IBuddy::tSmartAccess& access, const oxhelper::CByteArrayWrapper& startData,
                            std::optional<std::int32_t> terminalServerUser) override;
  // Ends the remote session once its legacy sender has sent what it was
  // given before (FinishSession at once without a remote session).
  void EndSession(std::int32_t reason) override;
  // Once: tells the GUI side, shuts the members down, releases the OS session.
  void FinishSession() override;
  // Runs `then` on the finishing thread once the finish has run, at once when it has.
  void WhenFinished(std::function<void()> then) override;
  // Stores the session-mode time-out; a non-zero value (re)arms it.
  void SetTimeout(std::uint32_t seconds) override;
  void PartnerReconnect(const oxhelper::ParticipantIdentifier& partner, std::int32_t state) override;
  void UpdateProcessType(std::uint32_t processType) override;
  // The participant manager stops serving the process.
  void ProcessLeft(std::uint32_t processType) override;
  void JoinMeeting(std::int32_t joinMode) override;
  // Starts the legacy data channel (a meeting session negotiates no
  // encryption: its key came with the admission) and joins the meeting.
  void StartMeetingSession(std::int32_t joinMode) override;
  // Session kind 2, the process's OS session.
  virtual void AssignOSSession();

  // Set by the first EndSession; read by route requests.
  bool IsEndRequested() const override { return m_endRequested.load(); }
  bool IsFinished() const { return m_finished.load(); }

  // The writer of a partner's address: an IPv4 address dotted, an IPv6
  // address in its standard form with "%" and the interface name (a
  // link-local address whose interface is known) or the decimal scope id
  // when the scope id is not 0.
  static std::string FormatPartnerAddress(const boost::asio::ip::address& address);

 private:
  using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;

  void ArmTimeout(std::uint32_t seconds);
  void OnTimeout(std::uint64_t arm, const boost::system::error_code& error);
  void ClearPredefinedSessionPassword();
  std::shared_ptr<CInterProcessNetwork> Hub() const;
  std::uint32_t OwnParticipantFirstWord() const;

  const SessionControlEnvironment m_environment;
  std::atomic<bool> m_endRequested{false};
  Strand m_strand;
  // Armed, cancelled and expiring on the strand.
  std::unique_ptr<oxhelper::IDeadlineTimer> m_timer;
  // The number of the latest arm, advanced when SetTimeout or the finish is called.
  std::atomic<std::uint64_t> m_arm{0};
  std::atomic<bool> m_timerClosed{false};
  std::atomic<bool> m_finished{false};
  // The finish runs on the thread that ends the session, not on the strand,
  // and its waiters arrive from any thread (the application's stop): the
  // list is kept under a lock, and the waiters are called after it.
  std::mutex m_whenFinishedMutex;
  bool m_finishRan = false;  // under m_whenFinishedMutex
  std::vector<std::function<void()>> m_whenFinished;  // under m_whenFinishedMutex
};

class SessionControliOS : public SessionControl {
 public:
  using SessionControl::SessionControl;
  void Shutdown() override {}
};

}  // namespace oxnetwork
