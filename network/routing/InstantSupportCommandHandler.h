#pragma once
// Instant support on the network side: the session codes GUI processes
// registered as instant-support providers, and the backend's commands about
// them (command class 21 over the secure network): a connection request
// starts the session on the creator's incoming road, a notification goes to
// the registered GUI process, a registration error tells the process
// (control type 77) and withdraws the registration (class 19, type 3).
//
// Registrations: the hub files a successful provider registration of type 17
// (RegisterSession) and withdraws one (RemoveRegistration); a process's new
// registration replaces its earlier one. An entry whose process has gone is
// kept but skipped. When "Is_Logged_In" turns true, every entry whose process
// lives is registered again at the backend (ID 13). After a remote reboot the
// online notification has a code registered again as if a GUI process had
// asked (SendProviderRegistrationAfterRemoteReboot).
//
// Only the backend speaks for the registrations: class-21 commands from any
// other sender are logged and refused (result 5) before their type is
// looked at. A connection request names the router and the password the
// login will accept; taken from anyone who learnt a code and the device ID,
// it would make the device connect where they chose and log them in.
//
// Threads: the receiver runs on the secure network's threads, the login
// handler on the thread that changed the setting, the hub's calls on its
// thread. The registrations are guarded by one mutex; every command to a GUI
// process and every send happens outside it, on copies. The receiver and the
// login handler hold the handler weakly: a released handler ignores late
// commands.

#include <boost/signals2/connection.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/runtime/GenericSessionIdentifier.h"
#include "core/runtime/PlatformHelpers.h"

namespace oxencrypt {
class ISecureNetwork;
struct SecureNetworkData;
}  // namespace oxencrypt
namespace oxhelper {
class CProcessConnector;
class ISettings;
}  // namespace oxhelper

namespace oxnetwork {

class CCreateInstantSupportSession;

// What the handler reaches; empty members take the process's own.
struct InstantSupportHandlerCollaborators {
  using ConnectorPtr = std::shared_ptr<oxhelper::CProcessConnector>;
  using CommandPtr = std::shared_ptr<oxhelper::BCommand>;

  // The secure network whose class-21 commands the handler takes (a new
  // network-side one).
  std::shared_ptr<oxencrypt::ISecureNetwork> secureNetwork;
  // Sends a command over the secure network from a device ID this device
  // serves to the target, without waiting for its outcome.
  std::function<void(oxhelper::WendrakeID deviceId, std::uint32_t target, const oxhelper::BCommand& command)> send;
  // The settings whose "Is_Logged_In" the handler follows and whose
  // "ClientID" it reads (the machine settings).
  std::shared_ptr<oxhelper::ISettings> settings;
  // Hands a provider registration request (control type 72) to the hub as if
  // the connector's process had sent it; false when there is no hub.
  std::function<bool(const CommandPtr& request, const ConnectorPtr& connector)> registerAtHub;
  // The placeholder process of a device ID (kept for the process's life).
  std::function<ConnectorPtr(oxhelper::WendrakeID deviceId)> placeholder;
  // Starts a session of the incoming road (posts its Start to the I/O service).
  std::function<void(const std::shared_ptr<CCreateInstantSupportSession>& creator)> startSession;
};

class InstantSupportCommandHandler : public std::enable_shared_from_this<InstantSupportCommandHandler> {
 public:
  using ConnectorPtr = InstantSupportHandlerCollaborators::ConnectorPtr;
  using CommandPtr = InstantSupportHandlerCollaborators::CommandPtr;

  // The backend of the registrations and the commands of class 21.
  static constexpr std::uint32_t kBackendId = 13;
  static constexpr std::uint8_t kCommandClass = 21;
  static constexpr std::uint8_t kConnectionRequestType = 2;
  static constexpr std::uint8_t kNotificationType = 3;
  static constexpr std::uint8_t kRegistrationErrorType = 4;
  // The instant-support provider type of the registrations (class 19).
  static constexpr std::uint32_t kProviderType = 17;
  static constexpr std::uint8_t kProviderClass = 19;
  static constexpr std::uint8_t kRegisterType = 1;
  static constexpr std::uint8_t kUnregisterType = 3;
  // Result slot values: handled, refused.
  static constexpr std::int32_t kResultHandled = 1;
  static constexpr std::int32_t kResultRefused = 5;
  // Registrations kept at most (one per device ID; a second line).
  static constexpr std::size_t kMaxRegistrations = 256;

  // The process's handler, made on the first call.
  static std::shared_ptr<InstantSupportCommandHandler> GetInstance();
  // The process's handler when there is one; never makes it.
  static std::shared_ptr<InstantSupportCommandHandler> Find();
  // Lets the process's handler go (the network stop).
  static void Release();

  // A handler of its own, its receiver and login handler connected.
  static std::shared_ptr<InstantSupportCommandHandler> Create(InstantSupportHandlerCollaborators collaborators);

  InstantSupportCommandHandler(const InstantSupportCommandHandler&) = delete;
  InstantSupportCommandHandler& operator=(const InstantSupportCommandHandler&) = delete;
  ~InstantSupportCommandHandler();

  // The hub's successful provider registration of type 17: parameter 4 of
  // the request is the provider data (class 21, type 1 {1: the code}).
  void RegisterSession(const ConnectorPtr& process, const oxhelper::BCommand& request);
  // Removes the first registration of the device ID.
  void RemoveRegistration(oxhelper::WendrakeID deviceId);
  // Registers the code again, as from a placeholder of the own client ID.
  void SendProviderRegistrationAfterRemoteReboot(std::int32_t code);

  // The secure network's data of class 21.
  void Received(const oxencrypt::SecureNetworkData& data);
  // The change of "Is_Logged_In" (its value before the change).
  void LoginChanged(bool previous);

  // The registered codes, in filing order, with their device IDs.
  std::vector<std::pair<std::int32_t, oxhelper::WendrakeID>> GetRegistrations() const;

  // The provider data of a code and the provider registration around it.
  static oxhelper::BCommand ProviderData(std::int32_t code);
  static oxhelper::BCommand ProviderRegistration(std::int32_t code);

 private:
  struct Registration {
    oxhelper::SupportSessionIdentifier code;
    oxhelper::WendrakeID deviceId = 0;
    std::weak_ptr<oxhelper::CProcessConnector> process;
  };

  explicit InstantSupportCommandHandler(InstantSupportHandlerCollaborators collaborators);

  // The first registration of the code; device ID 0 when none.
  Registration FindRegistration(const oxhelper::SupportSessionIdentifier& code) const;
  void ReceivedConnectionRequest(const oxencrypt::SecureNetworkData& data);
  void ReceivedNotification(const oxencrypt::SecureNetworkData& data);
  void ReceivedRegistrationError(const oxencrypt::SecureNetworkData& data);

  const InstantSupportHandlerCollaborators m_collaborators;
  boost::signals2::scoped_connection m_receiver;
  boost::signals2::scoped_connection m_login;
  mutable std::mutex m_mutex;
  std::vector<Registration> m_registrations;  // under m_mutex
};

}  // namespace oxnetwork
