#pragma once
// The statistics of one network session. While the session runs, a timer
// sends the GUI side the session-information command (class 2, type 12) once
// a second; when the session stops, its line goes to the incoming-connections
// log, a session that used UDP is reported to the master, the session is
// counted down, and, when the GUI side set the session's statistics flag,
// the session store is filled with what the session measured, the
// end-of-session line is written and the statistics go out twice: as the
// SessionStatistics event and as the master report (command 37).
//
// The record's Initialize and Shutdown passes start and stop it. A session
// with the no-counting flag runs no timer and does nothing at its stop.
//
// The timer's handler holds the record weakly: a record released without a
// stop ends its timer at the timer's next run, and the destructor stops the
// timer first. The elapsed time runs on the monotonic clock.

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/runtime/DeadlineTimer.h"
#include "network/session/SessionMemberInterfaces.h"
#include "network/statistics/CStatisticManager.h"

namespace oxasiolib {
class IRemoteSession;
}
namespace oxhelper {
class BCommand;
class IRecurringTimer;
}  // namespace oxhelper

namespace oxnetwork {

class CStatistics;

// What the statistics read of the session's remote session. A figure the
// remote session does not offer keeps its default here.
struct RemoteSessionFigures {
  // The kinds of the carrier active the longer time and of the other one.
  std::optional<std::int32_t> longerCarrierKind;
  std::optional<std::int32_t> otherCarrierKind;
  std::uint64_t reconnects = 0;   // carrier 1
  bool closedGracefully = false;  // carrier 1
  bool udpHeartbeatLost = false;  // carrier 2
  std::uint64_t endReason = 0;    // carrier 1
  std::int32_t udpReestablishmentAttempts = 0;
  std::uint64_t udpToRouterStatus = 0;
  std::array<std::uint64_t, 3> activeSeconds{};  // carriers 1, 2, 3
  bool usingUdp = false;
  std::int64_t bytesReceived = 0;
  std::int64_t bytesSent = 0;
  // The partner's address on the current connection and on the UDP carrier.
  boost::asio::ip::address currentPartner;
  boost::asio::ip::address udpPartner;
};

// What the statistics reach outside the record; each empty member is the
// product's.
struct SessionStatisticsServices {
  // The service and the timers of the session-information timer.
  boost::asio::io_context* io = nullptr;
  oxhelper::DeadlineTimerFactory timers;
  std::function<RemoteSessionFigures(oxasiolib::IRemoteSession& session)> readRemoteSession;
  // The session-information command to the GUI side (the record's IPC
  // handler, mask 6, only to the processes connected).
  std::function<void(const std::shared_ptr<oxhelper::BCommand>& command)> sendToGui;
  // The master report (over the keep-alive channel from the own ID).
  std::function<void(oxhelper::BCommand& command, std::uint32_t ownId)> sendToMaster;
  // The machine-wide store and the connection counters (the globals).
  std::function<std::shared_ptr<CStatisticManager>()> machineStore;
  std::function<std::shared_ptr<CStatistics>()> counters;
};

class SessionStatistics : public ISessionStatisticsMember {
 public:
  static constexpr std::uint8_t kSessionInfoType = 12;
  static constexpr std::uint8_t kSessionInfoClass = 2;
  static constexpr std::uint32_t kSessionInfoProcessMask = 6;

  using Services = SessionStatisticsServices;

  explicit SessionStatistics(OXSessionInformation& session, Services services = {});
  ~SessionStatistics() override;

  // Start and Stop.
  void Initialize() override;
  void Shutdown() override;

  void SendSessionInfo() override;
  void ReceivedCommand(const oxhelper::BCommand& command) override;
  bool IsPartnerInLan() override;
  std::uint32_t GetElapsedSeconds() const override;

  const CStatisticManager& GetSessionStore() const { return m_store; }
  // The remote session's figures as the product reads them.
  static RemoteSessionFigures ReadRemoteSession(oxasiolib::IRemoteSession& session);

 protected:
  // The connection log's user text and directory.
  virtual std::wstring GetConnectionLogUserText() = 0;
  virtual std::wstring GetConnectionLogDirectory() = 0;

 private:
  void StopTimer();
  void WriteConnectionLog();
  void ReportUdp(const std::optional<RemoteSessionFigures>& figures);
  void ReportEnd(const std::optional<RemoteSessionFigures>& figures);
  std::optional<RemoteSessionFigures> Figures() const;
  std::shared_ptr<CStatistics> Counters() const;

  const Services m_services;
  const std::uint64_t m_startSeconds;
  CStatisticManager m_store;
  std::mutex m_timerMutex;
  std::shared_ptr<oxhelper::IRecurringTimer> m_timer;
};

}  // namespace oxnetwork
