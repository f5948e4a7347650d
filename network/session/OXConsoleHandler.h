#pragma once
// A session's part in the console's session reporting: what the report of
// the session needs (account and company, the kind of session, the client
// GUID and the descriptive JSON the user interface gives, the router time at
// which reporting was asked for, the session GUID the console answers with).
// When the user interface asks for reporting (per-session command 23) it
// announces the session towards the partner side (class 8, type 10); when the
// session shuts down with reporting on, it sends the console log record
// (class 3, type 91) to the master over the keep-alive channel.
//
// Threads: the request arrives on the command channel's thread, the
// console's answer on the remote session's strand, the shutdown on the
// thread that finishes the session. Each is posted to the handler's strand,
// where alone the fields are read and written (the request and the shutdown
// would otherwise race on them); a posted step holds the record. The
// session-reporting flag is atomic (the route request's creator sets it, UDP
// connectivity reads it from its own threads), and the client GUID is
// published as a whole for session control's session-ended command.

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/commands/BCommand.h"
#include "network/session/SessionMemberInterfaces.h"

namespace oxclientbase {
class IOXBaseClock;
}
namespace oxhelper {
class IUtcClock;
}

namespace oxnetwork {

// Where a console handler runs and what it reaches; empty fields take the
// process's own.
struct ConsoleHandlerEnvironment {
  // The I/O service of the handler's strand.
  boost::asio::io_context* io = nullptr;
  // The keep-alive client's router clock: none without keep-alive client, a
  // null clock when the client has none.
  std::function<std::optional<std::shared_ptr<oxclientbase::IOXBaseClock>>()> routerClock;
  // The system's calendar time.
  std::shared_ptr<oxhelper::IUtcClock> clock;
  // Sends a command to the master over the keep-alive channel as the device ID.
  std::function<void(oxhelper::BCommand& command, std::uint32_t ownId)> sendToMaster;
  // The setting "ClientID".
  std::function<std::uint32_t()> clientId;
};

class OXConsoleHandler : public IConsoleHandler {
 public:
  // Console session kinds.
  static constexpr std::int32_t kTypeInstantSupport = 11;
  static constexpr std::uint8_t kAnnouncementType = 10;
  static constexpr std::uint8_t kAnnouncementClass = 8;
  static constexpr std::uint8_t kLogRecordType = 91;
  static constexpr std::uint8_t kLogRecordClass = 3;

  explicit OXConsoleHandler(OXSessionInformation& session, ConsoleHandlerEnvironment environment = {});
  ~OXConsoleHandler() override;

  // The user interface's request (per-session command 23), handled on the strand.
  void Received_Session_OXConsole(oxhelper::BCommand& command) override;
  // The console's answer (its parameter 100 is the session GUID), handled on the strand.
  void Received_OXConsoleLogSessionResponse(oxhelper::BCommand& command) override;
  // Sends the log record when reporting is on (on the strand).
  void Shutdown() override;
  std::wstring GetClientGuid() override;
  void SetSessionReporting(bool on) override;
  bool IsSessionReporting() override;

  // The router time now; the system's UTC time (whole seconds) when there is
  // none, with the reason logged.
  boost::posix_time::ptime GetCurrentRouterTime() const;

 private:
  using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;

  // Runs the step on the strand while holding the record; nothing once the
  // record has gone.
  void OnStrand(std::function<void()> step);
  void HandleRequest(const oxhelper::BCommand& command);
  void HandleResponse(const oxhelper::BCommand& command);
  void SendLogRecord();

  const ConsoleHandlerEnvironment m_environment;
  Strand m_strand;
  // The first byte of the reporting flags; the second byte, which nothing
  // sets, stays 0, so the word is not 0 exactly when this is set.
  std::atomic<std::uint8_t> m_sessionReporting{0};
  std::atomic<std::shared_ptr<const std::wstring>> m_publishedClientGuid{std::make_shared<const std::wstring>()};

  // ---- on the strand only ----
  std::wstring m_clientGuid;
  std::wstring m_sessionGuid;
  std::uint32_t m_accountId = 0;
  std::uint32_t m_companyId = 0;
  std::int32_t m_type = 0;
  boost::posix_time::ptime m_startTime;
  std::string m_additionalClientData;
};

}  // namespace oxnetwork
