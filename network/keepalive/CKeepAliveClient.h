#pragma once
// The device's keep-alive client: it decides what the outgoing keep-alive
// session connects to. Without a client ID it registers at a master, with
// one it logs in; the login answer names the keep-alive server (or the master
// itself) and the alternative servers to fall back on. Failed answers are
// retried after fixed delays on the session's retry timer. A registration
// that only leads to another one (the master asks for a new initiative GUID,
// or does not know the ID it has just given) is repeated through the retry
// timer too: 1 second the first time, 24 seconds each further time in a row,
// until a login answer names a server.
//
// All handlers run on the session's strand. The collaborators are the seams to
// the master requests, the connectivity check, the channel factory and the
// settings; each left empty takes the application's own.

#include "core/runtime/DeadlineTimer.h"
#include "core/runtime/ProxyOptions.h"
#include "network/master/CMasterConnectorAsio.h"
#include "transport/keepalive/KeepAliveSessionOutgoing.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace oxhelper {
class ISettings;
}  // namespace oxhelper

namespace Oxbrindle_ClientFunctions {

struct KeepAliveClientCollaborators {
  using ProxyResult = std::function<void(std::int32_t result, const std::optional<oxhelper::ProxyOptions>& proxy)>;
  using ChannelFactory = std::function<std::shared_ptr<oxasiolib::IRemoteSession>(
      const std::string& host, std::int32_t port, oxasiolib::KeepAliveSessionOutgoing::SessionCallback connectSuccess,
      oxasiolib::KeepAliveSessionOutgoing::SessionCallback connectEnded,
      oxasiolib::KeepAliveSessionOutgoing::SessionCallback connectFailure,
      oxasiolib::KeepAliveSessionOutgoing::SessionCallback reconnect,
      oxasiolib::KeepAliveSessionOutgoing::SessionCallback channelInitialized)>;

  boost::asio::io_context* io = nullptr;  // the shared I/O service when null
  oxhelper::DeadlineTimerFactory timers;  // the default factory when empty
  // "ClientID", "ClientIC", "Gatewayname", the attraction GUIDs and the
  // connection protocols (the global machine settings when null).
  std::shared_ptr<oxhelper::ISettings> machineSettings;
  // "LanOnly" and "Is_Logged_In" (the client settings instance when null).
  std::shared_ptr<oxhelper::ISettings> clientSettings;
  // The master login (MasterLoginClient::StartLogin when empty).
  std::function<void(CMasterConnectorAsio::LoginCallback)> startLogin;
  // The registration (CMasterConnectorAsio::RegisterUser when empty).
  std::function<void(CMasterConnectorAsio::RegisterCallback, std::int32_t protocol,
                     const std::optional<oxhelper::ProxyOptions>& proxy, std::uint32_t value)>
      registerUser;
  // The connectivity check; when empty the check reports a failure at once
  // (its outcome decides nothing but the proxy kept for master requests).
  std::function<void(ProxyResult)> checkConnectivity;
  // The keep-alive channel (an empty result takes the failure path).
  ChannelFactory createChannel;
  // The network side's online state (1 online); online when empty.
  std::function<std::int32_t()> onlineState;
  // Index in [0, count) of the alternative server to use next; uniform from
  // the process's random pool when empty.
  std::function<std::size_t(std::size_t count)> pick;
  std::function<void()> clientIdChanged;
  std::function<void()> registeredWithoutIc;
};

class CKeepAliveClient : public oxasiolib::KeepAliveSessionOutgoing {
 public:
  using LoginUserResponse = CMasterConnectorAsio::LoginUserResponse;
  using RegisterUserResponse = CMasterConnectorAsio::RegisterUserResponse;

  // Retry delays in seconds.
  static constexpr int kRetryShortSeconds = 1;
  static constexpr int kRetryUnreachableSeconds = 3;
  static constexpr int kRetryLongSeconds = 24;
  static constexpr std::uint16_t kMasterKeepAlivePort = 5937;

  explicit CKeepAliveClient(KeepAliveClientCollaborators collaborators);
  ~CKeepAliveClient() override;

  // The process-wide client; empty while the network side does not run.
  static std::shared_ptr<CKeepAliveClient> GetInstance();
  // Makes the client of the application (releasing any previous one) and
  // registers it as the network side's keep-alive client and proxy control.
  static void CreateInstance();
  // Installs a client made elsewhere (the same registrations); empty releases.
  static void SetInstance(std::shared_ptr<CKeepAliveClient> client);
  static void ReleaseInstance();

  virtual void HandleLoginUserAnswer(const LoginUserResponse& answer);
  virtual void HandleRegisterUserAnswer(const RegisterUserResponse& answer);
  virtual void ClientIDChanged();
  virtual void RegisteredWithoutIC();
  // Connection protocol for master requests.
  virtual std::int32_t GetConnectionProtocol();

  // Stores host and port and connects the channel (no login).
  void ConnectToKeepAliveServer(const std::string& host, std::uint16_t port);
  // Forgets a stored attraction GUID (keeping a backup when asked); false when none.
  bool ClearAttractionGUID(bool keepBackup);

  // The proxy options for master requests (on the strand).
  const std::optional<oxhelper::ProxyOptions>& GetProxyOptions() const { return m_proxy; }

 protected:
  void StartLogin();
  void StartRegister(std::uint32_t value);
  // The value a repeated registration hands back (the device ID the master
  // forgot), taken once; 0 when none.
  std::uint32_t TakeRegisterValue();
  std::uint32_t GetClientID() const;
  oxhelper::ISettings& MachineSettings() const { return *m_machineSettings; }
  oxhelper::ISettings& ClientSettings() const { return *m_clientSettings; }
  KeepAliveClientCollaborators& Collaborators() { return m_collaborators; }
  void StoreProxy(const std::optional<oxhelper::ProxyOptions>& proxy) { m_proxy = proxy; }
  // The handler bound to this client and run on its strand; an answer that
  // comes after a stop (another run) is dropped with a line.
  template <class Member, class Argument>
  std::function<void(const Argument&)> OnOwnStrand(Member member);
  // A stop ends the run: answers to what the run asked for no longer count.
  void EndRun() { ++m_run; }
  std::uint64_t GetRun() const { return m_run; }
  // False, with a line, for an answer of an earlier run (on the strand).
  bool IsAnswerOfThisRun(std::uint64_t run, const wchar_t* answer) const;

 private:
  KeepAliveClientCollaborators m_collaborators;
  std::shared_ptr<oxhelper::ISettings> m_machineSettings;
  std::shared_ptr<oxhelper::ISettings> m_clientSettings;
  // Waits for the next registration that repeats an earlier one.
  void RepeatRegistration();

  std::optional<oxhelper::ProxyOptions> m_proxy;
  // A registration succeeded and no login answer came since.
  bool m_justRegistered = false;
  // Registrations repeated in a row since a login answer last named a server.
  int m_registrationRepeats = 0;
  std::uint32_t m_registerValue = 0;
  // Counts the stops (strand state).
  std::uint64_t m_run = 0;
};

template <class Member, class Argument>
std::function<void(const Argument&)> CKeepAliveClient::OnOwnStrand(Member member) {
  std::shared_ptr<CKeepAliveClient> self = std::static_pointer_cast<CKeepAliveClient>(shared_from_this());
  return [self, member, run = m_run](const Argument& argument) {
    boost::asio::post(self->GetStrand(), [self, member, run, argument]() {
      if (!self->IsAnswerOfThisRun(run, L"master answer")) return;
      ((*self).*member)(argument);
    });
  };
}

}  // namespace Oxbrindle_ClientFunctions
