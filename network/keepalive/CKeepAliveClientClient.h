#pragma once
// The process's keep-alive client. Beside the login and registration of its
// base it runs the connectivity check before every master request, falls back
// through the alternative keep-alive servers of the last login answer before
// asking the master again, and owns the router clock.
//
// A stop is bounded: with only a connectivity check, a login or a
// registration in flight it completes at once (their answers, when they come,
// are dropped); with a channel it completes when the channel has ended, which
// the carrier does at once while it reconnects or connects, and which the
// client forces kStopGraceSeconds after the stop (a server that takes the
// orderly end but never answers it).
//
// Operations called from other threads post onto the strand; WaitUntilStopped
// blocks the caller, at most the bound it was made with.

#include "core/runtime/CEvent.h"
#include "network/connectivity/CProxyConfiguration.h"
#include "network/keepalive/CKeepAliveClient.h"
#include "network/keepalive/IKeepAliveClient.h"
#include "network/keepalive/KeepAliveRetryReport.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace oxnetwork {

class IOXClock;

struct KeepAliveClientClientCollaborators : Oxbrindle_ClientFunctions::KeepAliveClientCollaborators {
  // The router clock (one over the platform's duration clock when null).
  std::shared_ptr<IOXClock> routerClock;
  // Longest wait of WaitUntilStopped: above a connectivity check and the
  // master requests of one login.
  boost::posix_time::time_duration stopWaitLimit = boost::posix_time::minutes(3);
  // The clock of the stopped event's wait (the system's when null).
  std::shared_ptr<oxhelper::IUtcClock> eventClock;
  // Told of every scheduled retry and its cause (ReportKeepAliveRetry when empty).
  std::function<void(const KeepAliveRetry& retry)> reportRetry;
};

class CKeepAliveClientClient final : public Oxbrindle_ClientFunctions::CKeepAliveClient,
                                     public IKeepAliveClient,
                                     public IKeepAliveProxyControl {
 public:
  // Seconds a stop waits for the channel's orderly end before it ends the channel at once.
  static constexpr int kStopGraceSeconds = 2;

  explicit CKeepAliveClientClient(KeepAliveClientClientCollaborators collaborators);
  ~CKeepAliveClientClient() override;

  // From any thread.
  bool WaitUntilStopped();
  void DoReconnect(bool forceNewLogin) override;
  void WaitAndReconnect(std::int32_t milliseconds, bool forceNewLogin);
  void SetProxy(const std::optional<oxhelper::ProxyOptions>& proxy) override;
  std::shared_ptr<IOXClock> GetRouterClock() const { return m_routerClock; }
  std::shared_ptr<oxasiolib::KeepAliveSession> GetKeepAliveSession() override { return shared_from_this(); }

  void HandleStartKeepAlive() override;
  void HandleStopKeepAlive() override;
  void Connect() override;
  void HandleKeepAliveInitialized() override;
  void HandleKeepAliveEnded() override;
  void HandleConnectFailure() override;
  void OnReconnectScheduled(int seconds) override;
  void HandleLoginUserAnswer(const LoginUserResponse& answer) override;
  void HandleRegisterUserAnswer(const RegisterUserResponse& answer) override;
  void ClientIDChanged() override;
  void RegisteredWithoutIC() override;
  std::shared_ptr<oxasiolib::IRemoteSession> CreateKeepaliveChannel(const std::string& host, std::int32_t port,
                                                                    SessionCallback connectSuccess,
                                                                    SessionCallback connectEnded,
                                                                    SessionCallback connectFailure,
                                                                    SessionCallback reconnect,
                                                                    SessionCallback channelInitialized) override;

  // On the strand.
  void HandlePing(std::int32_t result, const std::optional<oxhelper::ProxyOptions>& proxy);
  void ConnectToNextKeepAliveServer();
  void DoReconnectInternal(bool forceNewLogin);
  void WaitAndReconnectInternal(std::int32_t milliseconds, bool forceNewLogin);
  bool GetForceNewMasterLogin() const { return m_forceNewMasterLogin; }
  const std::vector<std::wstring>& GetAlternativeServers() const { return m_alternativeServers; }

 private:
  void CompleteStop();
  // The channel callback, run on the strand only while the start that made
  // the channel is the current one: a connect begun before a stop completes
  // into nothing once the client has started again.
  SessionCallback OfThisStart(SessionCallback callback, const wchar_t* name);
  // Grace timer: a channel that has not ended is ended at once.
  void HandleStopGrace(const boost::system::error_code& error);
  void NoteRetryCause(KeepAliveRetry::Cause cause, std::int32_t status);
  void FallBackToHttp(const wchar_t* line);
  bool IsHttpAllowed();
  void SetLoggedOut();
  std::shared_ptr<CKeepAliveClientClient> Self();

  std::shared_ptr<IOXClock> m_routerClock;
  std::unique_ptr<oxhelper::IDeadlineTimer> m_reconnectTimer;
  // The channel's orderly end after a stop (kStopGraceSeconds).
  std::unique_ptr<oxhelper::IDeadlineTimer> m_stopGraceTimer;
  // A stop waits for its channel's end; a start meanwhile runs after it (strand state).
  bool m_stopWaitsForChannel = false;
  bool m_startAfterStop = false;
  // Counts the starts; each channel is tagged with the one it was made in (strand state).
  std::uint64_t m_start = 0;
  oxhelper::CEvent m_stopped;
  std::vector<std::wstring> m_alternativeServers;
  std::atomic<bool> m_forceNewMasterLogin{true};
  boost::posix_time::time_duration m_stopWaitLimit;
  std::function<void(const KeepAliveRetry& retry)> m_reportRetry;
  // Why the next retry is needed (strand state).
  KeepAliveRetry m_retryCause;
};

}  // namespace oxnetwork
