#pragma once
// The network-side hub's services: the handlers of the control commands that
// the hub executes itself (types 3, 11, 14, 15, 17, 23, 30, 35, 36, 44, 46,
// 47, 53, 58, 64, 72, 106 and 113) and of the session command 27, and the
// operations through which other network-side parts address the GUI of an
// operating-system session: message boxes, status texts and the proxy
// credentials dialog. The hub owns one and forwards its public operations to
// it; the services reach the hub's collaborators, process table and settings.
//
// A reply goes straight to the requesting connector; a reply built from its
// request carries the request's command id in parameter 250 (all but the one
// to type 53). Commands for the GUI go through the hub's SendCommand with mask
// 2 and are kept for a GUI that is not connected yet.
//
// Threads: the handlers run on the strand of the sending connector; the
// operations for other parts may be called from any thread; the answer to a
// partner-encrypted message runs on the master connection's thread. The
// blocking information and the AutoLock flag have a mutex each; nothing is
// called out while one is held. The block records are kept, and blocks
// decided, by one BlockInformationStore.

#include <boost/signals2/signal.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>

#include "core/commands/BCommand.h"
#include "core/runtime/ProxyOptions.h"
#include "ipc/BlockInformationStore.h"
#include "ipc/FirstTrueCombiner.h"
#include "ipc/HubCollaborators.h"

namespace oxhelper {

// The function of a provider registration (control type 72, parameter 1).
enum ProviderRegistration_Function : std::int32_t {
  ProviderRegistration_Register = 0,
  ProviderRegistration_Withdraw = 1,
};

}  // namespace oxhelper

namespace oxnetwork {

class CInterProcessNetwork;

class HubServices {
 public:
  // Answers a provider registration: the error code and the answer command.
  using ProviderReplyFunction = std::function<void(const boost::system::error_code& error, const oxhelper::BCommand&)>;
  // The provider-registration signal's combiner: the slots in ascending group
  // order up to the first that returns true.
  using CallUntilHandledDistributor = oxhelper::FirstTrueCombiner;
  using ProviderRegistrationSignal =
      boost::signals2::signal<bool(std::int32_t magicId, oxhelper::ProviderRegistration_Function function,
                                   const ConnectorPtr& connector, const CommandPtr& request,
                                   const ProviderReplyFunction& reply),
                              CallUntilHandledDistributor, int>;
  using ProviderRegistrationFallback =
      std::function<bool(std::int32_t magicId, oxhelper::ProviderRegistration_Function function,
                         const ConnectorPtr& connector, const CommandPtr& command, const ProviderReplyFunction& reply)>;
  // The answer to a proxy dialog: accepted, and the proxy with its credentials.
  using ProxyAnswer = std::function<void(bool accepted, const oxhelper::ProxyOptions& proxy)>;

  // The magic ID of instant-support registrations.
  static constexpr std::int32_t kInstantSupportMagicId = 17;
  // The secure-network code of provider registrations.
  static constexpr std::int32_t kProviderRegistrationCode = 13;
  // The codes of a partner-encrypted message: encrypted, left as it was.
  static constexpr std::uint8_t kPayloadEncrypted = 49;
  static constexpr std::uint8_t kPayloadUnencrypted = 46;
  // The most blocking-information records; the oldest goes when another is added.
  static constexpr std::size_t kMaxBlockInformationRecords = BlockInformationStore::kMaxRecords;
  // How far ahead the proxy dialog's time-out lies.
  static constexpr long kProxyDialogTimeoutSeconds = 5;

  explicit HubServices(CInterProcessNetwork& hub);
  ~HubServices();
  HubServices(const HubServices&) = delete;
  HubServices& operator=(const HubServices&) = delete;

  // One of the control types above.
  void HandleControlCommand(const CommandPtr& command, const ConnectorPtr& connector);
  void Received_Session_AutoLockWorkstation(const CommandPtr& command, const ConnectorPtr& connector);

  void ShowMessageBox(const std::wstring& message, const std::wstring& title, std::int32_t sessionId,
                      std::int32_t messageBoxId);
  void SendStatusMessageToGUI(std::int32_t sessionId, std::int32_t kind, const std::wstring& textId,
                              const std::wstring& first, const std::wstring& second);
  // Offline (no hub or no proxy configuration): logged, and the answer is
  // false with the empty proxy at once.
  static void ShowProxyDialog(const std::shared_ptr<CInterProcessNetwork>& hub, const std::wstring& description,
                              ProxyAnswer answer);
  void Received_ProviderRegistration(const CommandPtr& request, const ConnectorPtr& connector);
  void Received_ProviderRegistration_SendResponse(const CommandPtr& request, const ConnectorPtr& connector,
                                                  bool handled, const boost::system::error_code& error);
  boost::signals2::connection ConnectProviderRegistration(int group,
                                                          const ProviderRegistrationSignal::slot_type& slot);
  void SetProviderRegistrationFallback(ProviderRegistrationFallback fallback);
  void SetIgnoreNextAutoLock(bool flag);

  // The blocking-information record of the key: (blocked-until, block count,
  // failed attempts), all 0 when there is none.
  std::tuple<std::uint32_t, std::uint32_t, std::uint32_t> GetBlockInformation(std::uint32_t key) const;
  std::size_t GetBlockInformationCount() const;
  BlockInformationStore& GetBlockInformationStore() { return m_blockInformation; }
  // The number of proxy dialogs waiting for the GUI's answer (process-wide).
  static std::size_t GetPendingProxyAnswerCount();

 private:
  void ReceivedSettingValue(const CommandPtr& command);
  void ReceivedRemoveHeldText(const CommandPtr& command);
  void ReceivedProxyDialogAnswer(const CommandPtr& command);
  void ReceivedProxySettings(const CommandPtr& command);
  void ReceivedSessionValue(const CommandPtr& command, const ConnectorPtr& connector);
  void ReceivedStatistic(const CommandPtr& command);
  void ReceivedKeepAliveReconnect();
  void ReceivedReloadSettings(const CommandPtr& command, const ConnectorPtr& connector);
  void ReceivedPingClient();
  void Received_MainWindowCreateConf(const CommandPtr& command);
  void ReceivedBlockInformation(const CommandPtr& command, const ConnectorPtr& connector);
  void ReceivedProxyInfo(const CommandPtr& command, const ConnectorPtr& connector);
  void ReceivedHubQuery(const CommandPtr& command, const ConnectorPtr& connector);
  void ReceivedPartnerEncryptedMessage(const CommandPtr& command, const ConnectorPtr& connector);
  void SendPartnerEncryptedMessage(const CommandPtr& request, const ConnectorPtr& connector,
                                   const PublicKeyAnswer& answer);
  void ReceivedSessionCount(const CommandPtr& command, const ConnectorPtr& connector);
  void Receive_SubscribeToRouterTime(const CommandPtr& command, const ConnectorPtr& connector);
  void ReceivedBlackScreen(const CommandPtr& command, const ConnectorPtr& connector);
  oxhelper::ExpiringTextStore& HeldPartnerTexts(const HubCollaborators& collaborators) const;

  CInterProcessNetwork& m_hub;

  BlockInformationStore m_blockInformation;

  std::mutex m_autoLockMutex;
  bool m_ignoreNextAutoLock = false;

  ProviderRegistrationSignal m_providerRegistration;
  std::mutex m_fallbackMutex;
  ProviderRegistrationFallback m_providerRegistrationFallback;
};

}  // namespace oxnetwork
