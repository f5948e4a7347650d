#pragma once
// The device-management service in a client process of the command channel:
// every operation becomes a control command of type 71 for the network side
// (parameter 1 the function), and the network side's type-71 commands become
// callbacks.
//
//  - Requests that the network side answers with a UUID of ours (functions
//    2, 8, 9, 12, 13, 16) keep their callback under a fresh UUID in the answer
//    map of their kind until the answer with that UUID comes; an answer with
//    another UUID is ignored.
//  - Sends with a reply (functions 3, 4, 9, 11) keep the reply in the
//    callback map and carry its id; they go out only while the network side
//    is connected, else the reply gets "IPC not available" at once.
//  - Packets the network side delivers (function 6) reach the callbacks
//    registered for {class, type, UUID of the registration}; an encrypted
//    managed-device packet (class 14, type 31) is decrypted with the
//    account's keys and reaches the local callbacks of its inner class and
//    type. A packet with an acknowledgement id is answered (function 5) once
//    its acknowledgement completes: when a callback sets a result, or else
//    when the last copy of the packet goes, as "not handled".
//  - Shutdown (the endpoint stopped) fails the pending replies, ends every
//    packet registration for good and answers the waiting requests as the
//    network side answers a request it cannot serve: no flag, no number, no
//    key, an empty account.
//
// Every table has its own mutex; callbacks, signals and sends run after it
// is released. Operations may be called from any thread.

#include <boost/signals2/signal.hpp>
#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <utility>

#include "ipc/AccountInfo.h"
#include "ipc/CallbackData.h"
#include "ipc/ClientEndpointCollaborators.h"
#include "ipc/ControlCenterImplementationInterface.h"
#include "ipc/IPCCallbackMap.h"

namespace oxinterprocessbase::DeviceManagement {

class ControlCenterIPCImplementation final
    : public oxclientbase::DeviceManagement::ControlCenterImplementationInterface,
      public IControlCenterChannel,
      public std::enable_shared_from_this<ControlCenterIPCImplementation> {
 public:
  enum class SendResult { NoEndpoint, Refused, Sent };
  // Sends a control command to the network side: with onlyIfConnected only
  // while the network side is connected (Refused otherwise).
  using SendFunction = std::function<SendResult(oxhelper::BCommand& command, bool onlyIfConnected)>;
  // The account the device is managed by now; null when there is none.
  using AccountInfoProvider = std::function<std::shared_ptr<const AccountInfo>()>;

  // The functions of control type 71.
  enum Function : std::int32_t {
    Function_RegisterPacketCallback = 1,
    Function_RequestWithObject = 2,
    Function_SendPacket = 3,
    Function_SendPacketWithArgument = 4,
    Function_SendCallbackResponse = 5,
    Function_Packet = 6,
    Function_NotifyPair = 7,
    Function_QueryFlag = 8,
    Function_SendPacketForAccount = 9,
    Function_Account = 10,
    Function_SendCommandWithIds = 11,
    Function_GetKey = 12,
    Function_QueryNumber = 13,
    Function_UnregisterPacketCallback = 14,
    Function_NotifyPairReversed = 15,
    Function_QueryState = 16,
  };
  static constexpr std::uint8_t kControlType = 71;
  static constexpr std::uint8_t kParamFunction = 1;
  // The managed-device packet that arrives encrypted for the account.
  static constexpr std::uint8_t kManagedDeviceClass = 14;
  static constexpr std::uint8_t kManagedDeviceType = 31;
  static constexpr std::uint8_t kManagedDeviceCiphertext = 1;
  static constexpr std::uint8_t kManagedDeviceWrappedKey = 5;
  // "IPC not available" of the device-management category.
  static constexpr int kIpcNotAvailable = 16;

  // Over the process's client endpoint (InterProcessBase::GetSharedInstance).
  static std::shared_ptr<ControlCenterIPCImplementation> Create();
  static std::shared_ptr<ControlCenterIPCImplementation> Create(SendFunction send);
  ControlCenterIPCImplementation(const ControlCenterIPCImplementation&) = delete;
  ControlCenterIPCImplementation& operator=(const ControlCenterIPCImplementation&) = delete;
  ~ControlCenterIPCImplementation() override;

  // ---- the interface's slots --------------------------------------------------
  // Logs "This function should not be called from the GUI side" (200).
  std::shared_ptr<AccountInfo> NetworkSideOnly() override;
  bool SendPacket(std::uint32_t number, const oxhelper::BCommand& command, const CallbackData* data,
                  ReplyCallback callback) override;
  bool SendPacketWithArgument(std::uint32_t number, const oxhelper::BCommand& command, std::uint32_t argument,
                              const CallbackData* data, ReplyCallback callback) override;
  bool SendPacketForAccount(std::uint32_t number, const oxhelper::BCommand& command, const CallbackData& data,
                            ReplyCallback callback, AccountCallback accountCallback) override;
  bool SendCommandWithIds(const oxhelper::BCommand& command, std::uint32_t first, std::uint32_t second,
                          std::uint32_t third, const boost::uuids::uuid& id, ReplyCallback callback) override;
  bool RequestWithObject(std::uint32_t number, std::int32_t first, std::int32_t second,
                         const oxhelper::BCommand* object, FlagCallback callback) override;
  bool NotifyPair(std::uint32_t first, std::uint32_t second) override;
  bool QueryFlag(FlagCallback callback) override;
  // Function 13 (the number answered is the rights).
  bool RequestRights(const boost::uuids::uuid& managementID, RightsCallback callback) override;
  // Function 12 (the key answered is a stored RSA key).
  bool RequestPublicKey(const boost::uuids::uuid& managementID, PublicKeyCallback callback) override;
  bool QueryState(FlagCallback callback) override;
  bool NotifyPairReversed(std::uint32_t first, std::uint32_t second) override;
  // An empty connection once the tables are closed.
  boost::signals2::connection RegisterLocalPacketCallback(std::uint8_t commandClass, std::uint8_t commandType,
                                                          PacketCallback callback) override;
  // Sends function 1 (also once the tables are closed: the handle's
  // connection is then empty); empty when there is no client endpoint.
  PacketHandle RegisterPacketCallback(std::uint8_t commandClass, std::uint8_t commandType,
                                      PacketCallback callback) override;

  // ---- the channel ---------------------------------------------------------------
  void HandleIpcCommand(const ChannelCommandPtr& command) override;
  void Shutdown() override;

  // Installs the account of managed-device packets (nothing in the product
  // installs one: such packets are then dropped).
  void SetAccountInfoProvider(AccountInfoProvider provider);
  // Requests waiting for an answer: answer maps and reply callbacks together.
  std::size_t GetPendingCount() const;

 private:
  using PacketSignal = boost::signals2::signal<void(const CallbackData&)>;
  using PacketKey = std::tuple<std::uint8_t, std::uint8_t, boost::uuids::uuid>;
  using LocalKey = std::pair<std::uint8_t, std::uint8_t>;

  // Callbacks waiting for the answer that names their UUID.
  template <class Callback>
  class AnswerMap {
   public:
    // Keeps the callback under a fresh UUID.
    boost::uuids::uuid Add(Callback callback);
    // The callback of the UUID, taken out; empty when there is none.
    Callback Take(const boost::uuids::uuid& id);
    std::map<boost::uuids::uuid, Callback> TakeAll();
    std::size_t Size() const;

   private:
    mutable std::mutex m_mutex;
    std::map<boost::uuids::uuid, Callback> m_callbacks;
  };

  explicit ControlCenterIPCImplementation(SendFunction send);

  static oxhelper::BCommand MakeFunction(Function function);
  SendResult Send(oxhelper::BCommand& command, bool onlyIfConnected) const;
  // Registers the reply (when given) under parameter `replyParam` and sends
  // while the network side is connected; a refusal completes the reply with
  // "IPC not available" and runs `refused`.
  bool SendWithReply(oxhelper::BCommand& command, std::uint8_t replyParam, ReplyCallback callback,
                     const std::function<void()>& refused);
  // Sends a request whose answer names `id`; a send without an endpoint takes
  // the callback out again of `map` and fails.
  template <class Callback>
  bool SendRequest(oxhelper::BCommand& command, AnswerMap<Callback>& map, const boost::uuids::uuid& id);
  // A request of the function whose answer names a fresh UUID (parameter 2),
  // about `subject` (parameter 3) when given.
  template <class Callback>
  bool Ask(Function function, AnswerMap<Callback>& map, Callback callback, const boost::uuids::uuid* subject);
  bool UnregisterPacketCallback(std::uint8_t commandClass, std::uint8_t commandType, const boost::uuids::uuid& id);

  void HandlePacket(const oxhelper::BCommand& command);
  void HandlePacketAck(std::uint32_t acknowledgementId, const boost::uuids::uuid& id, std::int32_t result,
                       const oxhelper::ByteArrayTuple& data);
  void HandleManagedDeviceCommand(CallbackData& packet);
  void HandleGetKeyCallback(const oxhelper::BCommand& command);
  void HandleFlagAnswer(AnswerMap<FlagCallback>& map, const oxhelper::BCommand& command, std::uint8_t idParam,
                        std::uint8_t flagParam);
  void DeliverPacket(const PacketKey& key, const CallbackData& packet);
  void DeliverLocalPacket(const LocalKey& key, const CallbackData& packet);

  const SendFunction m_send;

  mutable std::mutex m_packetMutex;
  std::map<PacketKey, std::shared_ptr<PacketSignal>> m_packetCallbacks;
  bool m_packetCallbacksClosed = false;

  mutable std::mutex m_localMutex;
  std::map<LocalKey, std::shared_ptr<PacketSignal>> m_localCallbacks;
  bool m_localCallbacksClosed = false;

  oxhelper::IPCCallbackMap m_replies;
  AnswerMap<AccountCallback> m_accountAnswers;
  AnswerMap<PublicKeyCallback> m_keyAnswers;
  AnswerMap<RightsCallback> m_numberAnswers;
  AnswerMap<FlagCallback> m_stateAnswers;   // function 16
  AnswerMap<FlagCallback> m_objectAnswers;  // function 2
  AnswerMap<FlagCallback> m_flagAnswers;    // function 8

  mutable std::mutex m_providerMutex;
  AccountInfoProvider m_accountInfoProvider;
};

}  // namespace oxinterprocessbase::DeviceManagement
