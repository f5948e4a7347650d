#pragma once
// A login of one incoming connection: it talks to the partner over the
// session's socket on a thread of its own ("RunLogin"), with blocking reads,
// and tells the network side and the GUI about it over the command channel.
// A login that ends without handing the session over is cancelled: the
// network side is told to end a classic session, and the socket is closed.
//
// Threads: the login thread runs run() and everything it calls; Cancel and
// Close may come from any thread. Closing the socket wakes the blocked reader.
// Nothing here holds a lock while it sends or calls out.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "authentication/AuthenticateRetStruct.h"
#include "authentication/ILoginRegistryEntry.h"
#include "authentication/LoginCollaborators.h"
#include "core/commands/BCommand.h"
#include "core/runtime/CThread.h"

namespace oxauthentication {
class IAuthenticationMethodNew;
class IUserConfirmationHandler;
}  // namespace oxauthentication

namespace oxshared {

class CConnectParam;
class CGeneralSocket;
class IIncomingLoginOwner;
class LoginManager;

// Commands of the login exchange (class 4) and of its notices.
namespace login {
inline constexpr std::uint8_t kLoginClass = 4;
inline constexpr std::uint8_t kTypeLoginResult = 5;
inline constexpr std::uint8_t kTypeConnectionMode = 13;
inline constexpr std::uint8_t kTypeRejectMessage = 47;
inline constexpr std::uint8_t kTypeSessionInformation = 49;
inline constexpr std::uint8_t kTypeVersionBanner = 53;
inline constexpr std::uint32_t kNetworkSide = 1;
inline constexpr std::uint32_t kGuiProcess = 2;
inline constexpr std::int32_t kOwnMajorVersion = 11;
inline constexpr std::int32_t kOwnMinorVersion = 0;
// The longest a login waits for its partner.
inline constexpr std::int32_t kPartnerSilenceSeconds = 300;
// Results of NegotiateVersionServer.
inline constexpr int kNegotiationForeign = 0;
inline constexpr int kNegotiationFailed = 1;
inline constexpr int kNegotiationDone = 2;
}  // namespace login

class CLogin : public ILoginRegistryEntry {
 public:
  ~CLogin() override;
  CLogin(const CLogin&) = delete;
  CLogin& operator=(const CLogin&) = delete;

  // Ends a waiting authentication step with 0 and withdraws the questions to
  // the user, tells the network side to end a classic session (class 2 type
  // 4), closes the socket, then Close.
  void Cancel() override;
  // Waits for the login thread (unless called on it) and releases it; a
  // Close beside another one, or after the login closed itself on its own
  // thread, waits all the same.
  virtual void Close();
  // Parameter 14 of the incoming command was false.
  virtual bool IsClassicLogin() const { return !m_participantLogin; }

  std::shared_ptr<CConnectParam> GetConnectParam() const override;
  std::shared_ptr<CGeneralSocket> GetSocket() const;
  bool IsHandedOver() const { return m_handedOver.load(); }
  // The partner's version as its banner gave it; (0, 0) before.
  std::int32_t GetPartnerMajorVersion() const { return m_partnerMajor.load(); }
  std::int32_t GetPartnerMinorVersion() const { return m_partnerMinor.load(); }
  // True once the partner's version is at least major.minor.
  bool PartnerVersionAtLeast(std::int32_t major, std::int32_t minor) const;

  // Sends the banner, reads the partner's: 2 read and stored, 1 failure, 0
  // the partner speaks the foreign protocol.
  int NegotiateVersionServer();
  // Class 1 type 7 to the GUI: {1 text id, 2 kind, 3 and 4 the arguments}.
  void SendStatusTextToGUI(std::int32_t kind, const std::wstring& textId, const std::wstring& argument1 = {},
                           const std::wstring& argument2 = {});

  // Drives the method with the partner's class-4 type-5 commands: the first
  // step with no command, then the first command when given, then what the
  // partner sends. Other commands go to the filter (true: handled, read on);
  // unhandled ones, a failed read or send, the partner's cancel (28 = true)
  // and the login's Cancel end it with 0. Waits for each step's answer.
  using CommandFilter = std::function<bool(const oxhelper::BCommand& command)>;
  oxauthentication::AuthenticateRetStructPtr RunAuthenticationMethod(
      const std::shared_ptr<oxauthentication::IAuthenticationMethodNew>& method, const CommandFilter& filter = {},
      std::shared_ptr<const oxhelper::BCommand> firstCommand = nullptr);

  // The twelve banner bytes of a version.
  static std::string BuildVersionBanner(std::int32_t major, std::int32_t minor);

 protected:
  CLogin(std::weak_ptr<IIncomingLoginOwner> owner, const LoginCollaborators& collaborators);

  // The thread body: runServer, then Cancel unless handed over, then out of
  // the registry.
  void run();
  virtual void RunServerSteps() = 0;
  // Starts the login thread.
  void StartThread();

  // One command from the partner, waiting at most the partner-silence time
  // (none once handed over). Returns the socket's result (1 a command).
  int ReadFromPartner(std::shared_ptr<oxhelper::BCommand>& command);
  // The command as class 4 to the partner; false when the socket refused it.
  bool SendToPartner(oxhelper::BCommand& command);
  // A class-4 login result {4: reason}.
  bool SendLoginResult(std::int32_t resultCode);
  bool SendToNetworkSide(const oxhelper::BCommand& command);
  // Class 1 type 44 {1: notice[, 2: own process type]} to the GUI.
  void SendMainWindowNotice(std::int32_t notice, bool withOwnType);
  bool IsGuiRunning() const;
  void SetHandedOver() { m_handedOver.store(true); }
  // Keeps the question so that Cancel withdraws it; a question made after
  // the Cancel is withdrawn at once.
  std::shared_ptr<oxauthentication::IUserConfirmationHandler> TrackConfirmation(
      std::shared_ptr<oxauthentication::IUserConfirmationHandler> confirmation);
  bool IsCancelled() const;

  std::weak_ptr<CLogin> m_self;
  const LoginCollaborators m_collaborators;
  const std::weak_ptr<IIncomingLoginOwner> m_owner;
  std::shared_ptr<LoginManager> m_registry;
  bool m_participantLogin = false;
  std::atomic<std::int32_t> m_partnerMajor{0};
  std::atomic<std::int32_t> m_partnerMinor{0};
  std::atomic<bool> m_versionKnown{false};

  // Set before the thread starts, read-only afterwards.
  std::shared_ptr<CGeneralSocket> m_socket;
  std::shared_ptr<CConnectParam> m_connectParam;

 private:
  struct StepSlot;
  void OnPartnerSilent();
  void CancelAuthentication();

  std::atomic<bool> m_handedOver{false};
  std::mutex m_threadMutex;
  std::condition_variable m_threadJoined;
  std::unique_ptr<oxhelper::CThread> m_thread;  // under m_threadMutex
  std::thread::id m_loginThreadId;              // under m_threadMutex, once run() runs
  bool m_joining = false;                       // under m_threadMutex: a Close joins the thread

  // The step the login thread waits for and the questions it made, for
  // Cancel; held for nothing else.
  mutable std::mutex m_stepMutex;
  bool m_cancelled = false;                                                          // under m_stepMutex
  std::shared_ptr<StepSlot> m_step;                                                  // under m_stepMutex
  std::vector<std::weak_ptr<oxauthentication::IUserConfirmationHandler>> m_questions;  // under m_stepMutex
};

}  // namespace oxshared
