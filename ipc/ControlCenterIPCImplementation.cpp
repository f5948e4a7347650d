/*
 * Carries device-management calls between a client process and the network side as commands
 * holding a function number and its arguments. A request stores its callback under a fresh id
 * before sending; HandleIpcCommand uses the id in the answer to find, remove and call it. Incoming
 * packets are delivered through signals keyed by command class and type, after decryption for
 * managed-device packets. Each map has its own mutex, and callbacks run outside it. Shutdown
 * closes the signal maps and answers what still waits. The object must be owned by a shared_ptr,
 * since it hands out weak pointers to itself.
 */
#include "ipc/ControlCenterIPCImplementation.h"

#include <boost/format.hpp>

#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/commands/CRCmdAck.h"
#include "core/commands/RCommandErrorCategory.h"
#include "core/runtime/CByteArrayWrapper.h"
#include "core/runtime/CException.h"
#include "core/runtime/ErrorCategories.h"
#include "core/runtime/Logging.h"
#include "core/runtime/Uuid.h"
#include "encryption/crypto/CipherRSA.h"
#include "encryption/crypto/CipherSymetricAuthenticatedBase.h"
#include "encryption/crypto/CryptoKey.h"
#include "encryption/crypto/CryptoKeyRSA.h"
#include "encryption/crypto/RandomSource.h"
#include "ipc/ControlCenterCallbackHandle.h"
#include "ipc/ControlCommandType.h"
#include "ipc/InterProcessBase.h"

namespace oxinterprocessbase::DeviceManagement {

namespace {

using oxhelper::BCommand;

// The AES key of a managed-device packet: AES-256.
constexpr std::int32_t kManagedDeviceKeyLength = 32;

bool CentreLogs(int level) { return oxhelper::GetLogLevel() <= level; }

std::wstring UuidText(const boost::uuids::uuid& id) { return oxhelper::UuidToString(id, oxhelper::kUuidFormatDashes); }

// The UUID of the parameter; none unless it is 16 bytes.
std::optional<boost::uuids::uuid> AnswerId(const BCommand& command, std::uint8_t id) {
  const auto [size, value] = command.GetParamUuid(id);
  if (size != 16) return std::nullopt;
  return value;
}

}  // namespace

// ---- the answer maps ---------------------------------------------------------------

template <class Callback>
boost::uuids::uuid ControlCenterIPCImplementation::AnswerMap<Callback>::Add(Callback callback) {
  // The id is made and checked under the same lock that stores it, so two requests cannot get one
  // id. An empty callback is stored too; the answer handlers test for it before calling.
  std::lock_guard lock(m_mutex);
  boost::uuids::uuid id = oxhelper::GenerateUuid();
  while (m_callbacks.count(id) != 0) id = oxhelper::GenerateUuid();
  m_callbacks.emplace(id, std::move(callback));
  return id;
}

// Finding and removing are one step, so a callback is handed out once: a repeated answer, or one
// racing with Shutdown, gets an empty function. The caller uses the result after the lock is
// released.
template <class Callback>
Callback ControlCenterIPCImplementation::AnswerMap<Callback>::Take(const boost::uuids::uuid& id) {
  std::lock_guard lock(m_mutex);
  const auto it = m_callbacks.find(id);
  if (it == m_callbacks.end()) return {};
  Callback callback = std::move(it->second);
  m_callbacks.erase(it);
  return callback;
}

template <class Callback>
std::map<boost::uuids::uuid, Callback> ControlCenterIPCImplementation::AnswerMap<Callback>::TakeAll() {
  std::map<boost::uuids::uuid, Callback> all;
  std::lock_guard lock(m_mutex);
  all.swap(m_callbacks);
  return all;
}

template <class Callback>
std::size_t ControlCenterIPCImplementation::AnswerMap<Callback>::Size() const {
  std::lock_guard lock(m_mutex);
  return m_callbacks.size();
}

// ---- construction --------------------------------------------------------------------

std::shared_ptr<ControlCenterIPCImplementation> ControlCenterIPCImplementation::Create() {
  return Create([](BCommand& command, bool onlyIfConnected) {
    // Looked up for each send, so an endpoint that appears or goes away later is noticed. A
    // command id of 0 means the endpoint did not accept the command; this is kept apart from
    // having no endpoint because SendRequest treats the two differently.
    const std::shared_ptr<InterProcessBase> endpoint = InterProcessBase::GetSharedInstance();
    if (!endpoint) return SendResult::NoEndpoint;
    const std::uint32_t id = endpoint->SendCommand(command, InterProcessBase::kServiceType, {}, 0, onlyIfConnected);
    return id != 0 ? SendResult::Sent : SendResult::Refused;
  });
}

std::shared_ptr<ControlCenterIPCImplementation> ControlCenterIPCImplementation::Create(SendFunction send) {
  return std::shared_ptr<ControlCenterIPCImplementation>(new ControlCenterIPCImplementation(std::move(send)));
}

ControlCenterIPCImplementation::ControlCenterIPCImplementation(SendFunction send) : m_send(std::move(send)) {}

ControlCenterIPCImplementation::~ControlCenterIPCImplementation() = default;

BCommand ControlCenterIPCImplementation::MakeFunction(Function function) {
  BCommand command(kControlType, oxhelper::kControlCommandClass, std::shared_ptr<const BCommand>());
  command.AddParamInt(kParamFunction, function);
  return command;
}

ControlCenterIPCImplementation::SendResult ControlCenterIPCImplementation::Send(BCommand& command,
                                                                                bool onlyIfConnected) const {
  return m_send ? m_send(command, onlyIfConnected) : SendResult::NoEndpoint;
}

// Sends requests whose answer comes back through a numeric reply id. A refused send counts as
// failure here as well as a missing endpoint, and the failure is reported to the callback with
// kIpcNotAvailable in addition to the false returned. Without a callback no id is sent, and
// replyId stays 0.
bool ControlCenterIPCImplementation::SendWithReply(BCommand& command, std::uint8_t replyParam, ReplyCallback callback,
                                                   const std::function<void()>& refused) {
  int replyId = 0;
  if (callback) {
    // Registered before sending, because the answer may arrive on another thread before Send
    // returns.
    replyId = m_replies.Register(std::move(callback));
    command.AddParamUInt(replyParam, static_cast<std::uint32_t>(replyId));
  }
  if (Send(command, true) == SendResult::Sent) return true;
  if (replyId != 0) {
    m_replies.Dispatch(replyId, oxhelper::DeviceManagement::MakeErrorCode(kIpcNotAvailable), BCommand());
  }
  if (refused) refused();
  return false;
}

// Only a missing endpoint is failure here. After a refused send the callback stays in the map
// until an answer or Shutdown takes it. On failure it is dropped without a call, so the false
// returned is the caller's only notice.
template <class Callback>
bool ControlCenterIPCImplementation::SendRequest(BCommand& command, AnswerMap<Callback>& map,
                                                 const boost::uuids::uuid& id) {
  if (Send(command, false) != SendResult::NoEndpoint) return true;
  // Nobody will answer: the callback goes (outside the map's mutex) uncalled.
  Callback dropped = map.Take(id);
  return false;
}

// Common path of the requests whose id travels in parameter 2, with an optional subject in 3. The
// id is stored first, so an answer that arrives during the send already finds its callback.
template <class Callback>
bool ControlCenterIPCImplementation::Ask(Function function, AnswerMap<Callback>& map, Callback callback,
                                         const boost::uuids::uuid* subject) {
  const boost::uuids::uuid id = map.Add(std::move(callback));
  BCommand request = MakeFunction(function);
  request.AddParamUuid(2, id);
  if (subject) request.AddParamUuid(3, *subject);
  return SendRequest(request, map, id);
}

// ---- the slots ------------------------------------------------------------------------

std::shared_ptr<ControlCenterIPCImplementation::AccountInfo> ControlCenterIPCImplementation::NetworkSideOnly() {
  if (CentreLogs(200)) oxhelper::LogText(L"This function should not be called from the GUI side", 200);
  return nullptr;
}

bool ControlCenterIPCImplementation::SendPacket(std::uint32_t number, const BCommand& command, const CallbackData* data,
                                                ReplyCallback callback) {
  // The inner command travels serialized in parameter 3. Parameter 4 is left for the reply id,
  // which SendWithReply adds only when there is a callback.
  BCommand request = MakeFunction(Function_SendPacket);
  request.AddParamUInt(2, number);
  request.AddParamByteArray(3, command.Serialize());
  if (data) request.AddParamByteArray(5, data->Serialize());
  return SendWithReply(request, 4, std::move(callback), {});
}

bool ControlCenterIPCImplementation::SendPacketWithArgument(std::uint32_t number, const BCommand& command,
                                                            std::uint32_t argument, const CallbackData* data,
                                                            ReplyCallback callback) {
  BCommand request = MakeFunction(Function_SendPacketWithArgument);
  request.AddParamUInt(2, number);
  request.AddParamByteArray(3, command.Serialize());
  request.AddParamUInt(5, argument);
  if (data) request.AddParamByteArray(6, data->Serialize());
  return SendWithReply(request, 4, std::move(callback), {});
}

bool ControlCenterIPCImplementation::SendPacketForAccount(std::uint32_t number, const BCommand& command,
                                                          const CallbackData& data, ReplyCallback callback,
                                                          AccountCallback accountCallback) {
  BCommand request = MakeFunction(Function_SendPacketForAccount);
  request.AddParamUInt(2, number);
  request.AddParamByteArray(3, command.Serialize());
  request.AddParamByteArray(4, data.Serialize());
  // Two answers are awaited independently: the reply id in parameter 5 and the account id in 6.
  // Each is sent only when its callback was given.
  std::optional<boost::uuids::uuid> accountId;
  if (accountCallback) {
    accountId = m_accountAnswers.Add(std::move(accountCallback));
    request.AddParamUuid(6, *accountId);
  }
  // Runs inside SendWithReply when the send fails, or not at all, so capturing this needs no weak
  // pointer. The account callback then gets an empty account and false, after the failure has gone
  // to the reply callback.
  return SendWithReply(request, 5, std::move(callback), [this, accountId]() {
    if (!accountId) return;
    if (const AccountCallback account = m_accountAnswers.Take(*accountId)) account(AccountInfo(), false);
  });
}

bool ControlCenterIPCImplementation::SendCommandWithIds(const BCommand& command, std::uint32_t first,
                                                        std::uint32_t second, std::uint32_t third,
                                                        const boost::uuids::uuid& id, ReplyCallback callback) {
  BCommand request = MakeFunction(Function_SendCommandWithIds);
  request.AddParamByteArray(2, command.Serialize());
  request.AddParamUInt(3, first);
  request.AddParamUInt(4, second);
  request.AddParamUInt(5, third);
  request.AddParamUuid(6, id);
  return SendWithReply(request, 7, std::move(callback), {});
}

bool ControlCenterIPCImplementation::RequestWithObject(std::uint32_t number, std::int32_t first, std::int32_t second,
                                                       const BCommand* object, FlagCallback callback) {
  // Does not go through Ask, because the id sits in parameter 6 here; the answer returns it there,
  // with the flag in 7.
  const boost::uuids::uuid id = m_objectAnswers.Add(std::move(callback));
  BCommand request = MakeFunction(Function_RequestWithObject);
  request.AddParamUInt(2, number);
  request.AddParamInt(3, first);
  request.AddParamInt(4, second);
  if (object) request.AddParamByteArray(5, object->Serialize());
  request.AddParamUuid(6, id);
  return SendRequest(request, m_objectAnswers, id);
}

bool ControlCenterIPCImplementation::NotifyPair(std::uint32_t first, std::uint32_t second) {
  BCommand request = MakeFunction(Function_NotifyPair);
  request.AddParamUInt(2, first);
  request.AddParamUInt(3, second);
  // No answer is awaited. True means there was an endpoint and says nothing about delivery: a
  // refused send gives true as well.
  return Send(request, false) != SendResult::NoEndpoint;
}

bool ControlCenterIPCImplementation::QueryFlag(FlagCallback callback) {
  return Ask(Function_QueryFlag, m_flagAnswers, std::move(callback), nullptr);
}

// The number answered arrives in parameter 4. The callback gets 0 when that parameter is not 4
// bytes long and also at Shutdown, so 0 does not tell a missing number from an answered 0.
bool ControlCenterIPCImplementation::RequestRights(const boost::uuids::uuid& managementID, RightsCallback callback) {
  return Ask(Function_QueryNumber, m_numberAnswers, std::move(callback), &managementID);
}

bool ControlCenterIPCImplementation::RequestPublicKey(const boost::uuids::uuid& managementID,
                                                      PublicKeyCallback callback) {
  return Ask(Function_GetKey, m_keyAnswers, std::move(callback), &managementID);
}

bool ControlCenterIPCImplementation::QueryState(FlagCallback callback) {
  return Ask(Function_QueryState, m_stateAnswers, std::move(callback), nullptr);
}

bool ControlCenterIPCImplementation::NotifyPairReversed(std::uint32_t first, std::uint32_t second) {
  BCommand request = MakeFunction(Function_NotifyPairReversed);
  // The same pair as NotifyPair with the places exchanged: for first 7 and second 9, parameter 2
  // holds 9 and parameter 3 holds 7.
  request.AddParamUInt(2, second);
  request.AddParamUInt(3, first);
  return Send(request, false) != SendResult::NoEndpoint;
}

// Nothing is sent to the network side: these callbacks receive the managed-device packets that
// HandleManagedDeviceCommand decrypts. Callbacks for the same class and type share one signal.
// After Shutdown, or with an empty callback, the returned connection is not connected. Dropping a
// plain connection does not cut it, so the caller has to disconnect.
boost::signals2::connection ControlCenterIPCImplementation::RegisterLocalPacketCallback(std::uint8_t commandClass,
                                                                                      std::uint8_t commandType,
                                                                                      PacketCallback callback) {
  std::lock_guard lock(m_localMutex);
  if (m_localCallbacksClosed || !callback) return {};
  std::shared_ptr<PacketSignal>& signal = m_localCallbacks[LocalKey(commandClass, commandType)];
  if (!signal) signal = std::make_shared<PacketSignal>();
  return signal->connect(std::move(callback));
}

// Each registration has its own UUID and, with it, its own signal, so two callbacks for one class
// and type are delivered and ended separately. Null is returned when there is no endpoint.
ControlCenterIPCImplementation::PacketHandle ControlCenterIPCImplementation::RegisterPacketCallback(
    std::uint8_t commandClass, std::uint8_t commandType, PacketCallback callback) {
  const boost::uuids::uuid id = oxhelper::GenerateUuid();
  if (CentreLogs(100)) {
    oxhelper::LogFormatted(boost::wformat(L"ControlCenterIPCImplementation::RegisterPacketCallback(): CC: %1%, CT: %2%, CallbackID: %3%") %
                               static_cast<int>(commandClass) % static_cast<int>(commandType) % UuidText(id),
                           100);
  }
  boost::signals2::connection connection;
  {
    // Connected before the request goes out, so a packet that follows at once finds its callback.
    // The closed flag keeps new entries out after Shutdown has emptied the map.
    std::lock_guard lock(m_packetMutex);
    if (!m_packetCallbacksClosed && callback) {
      std::shared_ptr<PacketSignal>& signal = m_packetCallbacks[PacketKey(commandClass, commandType, id)];
      if (!signal) signal = std::make_shared<PacketSignal>();
      connection = signal->connect(std::move(callback));
    }
  }
  BCommand request = MakeFunction(Function_RegisterPacketCallback);
  request.AddParamByte(2, commandClass);
  request.AddParamByte(3, commandType);
  request.AddParamUuid(4, id);
  if (Send(request, false) == SendResult::NoEndpoint) {
    connection.disconnect();
    // Declared before the lock, so the signal is destroyed after the mutex is released; its slot
    // may own objects whose destructors call back in here.
    std::shared_ptr<PacketSignal> dropped;
    std::lock_guard lock(m_packetMutex);
    const auto it = m_packetCallbacks.find(PacketKey(commandClass, commandType, id));
    if (it != m_packetCallbacks.end()) {
      dropped = std::move(it->second);
      m_packetCallbacks.erase(it);
    }
    return nullptr;
  }
  // The handle must not keep this object alive. When the object is gone first, the handle's
  // function returns false and nothing is sent.
  std::weak_ptr<ControlCenterIPCImplementation> weak = weak_from_this();
  return std::make_shared<ControlCenterCallbackHandle>(
      commandClass, commandType, id, connection,
      [weak](std::uint8_t handleClass, std::uint8_t handleType, const boost::uuids::uuid& handleId) {
        const std::shared_ptr<ControlCenterIPCImplementation> self = weak.lock();
        return self && self->UnregisterPacketCallback(handleClass, handleType, handleId);
      });
}

bool ControlCenterIPCImplementation::UnregisterPacketCallback(std::uint8_t commandClass, std::uint8_t commandType,
                                                              const boost::uuids::uuid& id) {
  std::shared_ptr<PacketSignal> dropped;
  {
    std::lock_guard lock(m_packetMutex);
    const auto it = m_packetCallbacks.find(PacketKey(commandClass, commandType, id));
    // The handle has cut its connection before calling this, so its signal is empty by now. A
    // signal that still has a callback is left in the map, but the network side is told either
    // way.
    if (it != m_packetCallbacks.end() && (!it->second || it->second->empty())) {
      dropped = std::move(it->second);
      m_packetCallbacks.erase(it);
    }
  }
  BCommand request = MakeFunction(Function_UnregisterPacketCallback);
  request.AddParamByte(2, commandClass);
  request.AddParamByte(3, commandType);
  request.AddParamUuid(4, id);
  return Send(request, false) != SendResult::NoEndpoint;
}

// ---- the network side's commands ------------------------------------------------------------

void ControlCenterIPCImplementation::HandleIpcCommand(const ChannelCommandPtr& command) {
  if (!command) return;
  const auto [size, function] = command->GetParamInt(kParamFunction);
  switch (size == 4 ? function : 0) {
    case Function_RequestWithObject:
      // The parameter numbers mirror the request: the id was sent in 6, so it returns there and
      // the flag follows in 7; QueryFlag and QueryState use 2 and 3.
      HandleFlagAnswer(m_objectAnswers, *command, 6, 7);
      return;
    case Function_SendCallbackResponse:
      m_replies.HandleSendCallback(*command);
      return;
    case Function_Packet:
      HandlePacket(*command);
      return;
    case Function_QueryFlag:
      HandleFlagAnswer(m_flagAnswers, *command, 2, 3);
      return;
    case Function_Account: {
      // The account occupies parameter 2 here, so the id is in 3. Take has released the map's
      // mutex before the callback runs, so the callback may start another request.
      const std::optional<boost::uuids::uuid> id = AnswerId(*command, 3);
      if (!id) return;
      const AccountCallback callback = m_accountAnswers.Take(*id);
      if (!callback) return;
      callback(AccountInfo(command->GetParam(2)), command->GetParamBool(4).second);
      return;
    }
    case Function_GetKey:
      HandleGetKeyCallback(*command);
      return;
    case Function_QueryNumber: {
      const std::optional<boost::uuids::uuid> id = AnswerId(*command, 2);
      if (!id) return;
      const RightsCallback callback = m_numberAnswers.Take(*id);
      if (!callback) return;
      const auto [numberSize, number] = command->GetParamUInt(4);
      callback(numberSize == 4 ? number : 0);
      return;
    }
    case Function_QueryState:
      HandleFlagAnswer(m_stateAnswers, *command, 2, 3);
      return;
    default:
      if (CentreLogs(300)) {
        oxhelper::LogFormatted(
            boost::wformat(L"ControlCenterIPCImplementation: Received Unexpected packed with function %1%") %
                (size == 4 ? function : 0),
            300);
      }
      return;
  }
}

// An answer without a 16-byte id is ignored and its request goes on waiting. An unknown id, as
// after a second answer, is ignored too.
void ControlCenterIPCImplementation::HandleFlagAnswer(AnswerMap<FlagCallback>& map, const BCommand& command,
                                                      std::uint8_t idParam, std::uint8_t flagParam) {
  const std::optional<boost::uuids::uuid> id = AnswerId(command, idParam);
  if (!id) return;
  const FlagCallback callback = map.Take(*id);
  if (callback) callback(command.GetParamBool(flagParam).second);
}

void ControlCenterIPCImplementation::HandleGetKeyCallback(const BCommand& command) {
  const std::optional<boost::uuids::uuid> id = AnswerId(command, 2);
  if (!id) return;
  const PublicKeyCallback callback = m_keyAnswers.Take(*id);
  if (!callback) return;
  // Stays null when the answer has no key or the key cannot be parsed. The callback is called in
  // both cases, so the asker is not left waiting.
  std::shared_ptr<oxencrypt::CryptoKey> key;
  if (command.HasParam(4)) {
    try {
      oxencrypt::RandomSource random;
      key = std::make_shared<oxencrypt::CryptoKeyRSA>(oxhelper::CByteArrayWrapper(command.GetParam(4), 1), random);
    } catch (const std::exception& e) {
      key.reset();
      if (CentreLogs(300)) {
        oxhelper::LogException(L"ControlCenterIPCImplementation::HandleGetKeyCallback: Could not parse Key from Command", e);
      }
    }
  }
  callback(std::move(key));
}

// Rebuilds the packet from parameter 2 and routes it by the UUID in 4 and a class and type. The
// second command, when present, decides these; otherwise the first one does, except that a
// managed-device command goes to decryption and from there to the local callbacks.
void ControlCenterIPCImplementation::HandlePacket(const BCommand& command) {
  CallbackData packet;
  const bool parsed = packet.Deserialize(command.GetParam(2));
  const boost::uuids::uuid id = command.GetParamUuid(4).second;
  const auto [ackSize, acknowledgementId] = command.GetParamUInt(3);
  // Id 0, like a missing parameter, leaves the packet without an acknowledgement. The object is
  // made before the parse result is looked at, so an unreadable packet is still answered. It
  // refers to this object weakly because receivers may keep it longer.
  if (ackSize == 4 && acknowledgementId != 0) {
    std::weak_ptr<ControlCenterIPCImplementation> weak = weak_from_this();
    packet.acknowledgement =
        oxhelper::CRCmdAck::Create([weak, acknowledgementId = acknowledgementId, id](const oxhelper::CRCmdAck::TContent& content) {
          if (const std::shared_ptr<ControlCenterIPCImplementation> self = weak.lock()) {
            self->HandlePacketAck(acknowledgementId, id, content.ackResult, content.payload);
          }
        });
  }
  // A packet that could not be read is no packet of zeros: it reaches nobody,
  // and its acknowledgement (released here) reports it not handled.
  if (!parsed) return;
  if (packet.secondCommand) {
    DeliverPacket(PacketKey(packet.secondCommand->GetCommandClass(), packet.secondCommand->GetCommandType(), id), packet);
  } else if (!packet.firstCommand) {
    return;
  } else if (packet.firstCommand->GetCommandClass() == kManagedDeviceClass &&
             packet.firstCommand->GetCommandType() == kManagedDeviceType) {
    HandleManagedDeviceCommand(packet);
  } else {
    DeliverPacket(PacketKey(packet.firstCommand->GetCommandClass(), packet.firstCommand->GetCommandType(), id), packet);
  }
}

void ControlCenterIPCImplementation::DeliverPacket(const PacketKey& key, const CallbackData& packet) {
  // Copied under the lock and called outside it: callbacks may register or unregister, which takes
  // the same mutex, and the signal outlives its removal from the map during the call.
  std::shared_ptr<PacketSignal> signal;
  {
    std::lock_guard lock(m_packetMutex);
    const auto it = m_packetCallbacks.find(key);
    if (it != m_packetCallbacks.end()) signal = it->second;
  }
  if (signal) (*signal)(packet);
}

void ControlCenterIPCImplementation::DeliverLocalPacket(const LocalKey& key, const CallbackData& packet) {
  std::shared_ptr<PacketSignal> signal;
  {
    std::lock_guard lock(m_localMutex);
    const auto it = m_localCallbacks.find(key);
    if (it != m_localCallbacks.end()) signal = it->second;
  }
  if (signal) (*signal)(packet);
}

void ControlCenterIPCImplementation::HandlePacketAck(std::uint32_t acknowledgementId, const boost::uuids::uuid& id,
                                                     std::int32_t result, const oxhelper::ByteArrayTuple& data) {
  if (result == oxrcmd::AckResult_NotHandled && CentreLogs(200)) {
    oxhelper::LogFormatted(boost::wformat(L"ControlCenterIPCImplementation::HandlePacketAck(): Not handled, CallbackID: %1%") %
                               UuidText(id),
                           200);
  }
  BCommand response;
  // Sends the receiver's result, translated to an error code, back under the id the packet came
  // with. A result of not handled is sent like the others.
  oxhelper::IPCCallbackMap::BuildSendCallbackResponse(response, acknowledgementId, oxrcmd::AckResultToErrorCode(result),
                                                      data);
  Send(response, false);
}

// Unwraps a packet in two steps: the account's RSA key decrypts a 32-byte AES key, and that key
// decrypts the serialized command inside. A failure at any point ends before delivery, so the
// acknowledgement, released with the packet in HandlePacket, reports it not handled.
void ControlCenterIPCImplementation::HandleManagedDeviceCommand(CallbackData& packet) {
  AccountInfoProvider provider;
  {
    std::lock_guard lock(m_providerMutex);
    provider = m_accountInfoProvider;
  }
  if (!provider) return;
  const std::shared_ptr<const AccountInfo> account = provider();
  if (!account || account->GetAccountID() != packet.GetAccountID()) return;

  oxhelper::CByteArrayWrapper plaintext;
  try {
    if (!account->signatureKey) throw oxencrypt::CryptoException("the account has no RSA key", 3);
    oxencrypt::RandomSource random;
    oxencrypt::CipherRSA rsa(account->signatureKey);
    const oxhelper::CByteArrayWrapper key =
        rsa.Decrypt(oxhelper::CByteArrayWrapper(packet.firstCommand->GetParam(kManagedDeviceWrappedKey), 1), random);
    // Checked because RSA decryption yields whatever length was wrapped; a 16-byte key, valid for
    // AES-128, is rejected here.
    if (key.GetSize() != kManagedDeviceKeyLength) throw oxencrypt::CryptoException("the packet's key is no AES-256 key", 3);
    oxencrypt::CipherAESGCM aes(std::make_shared<oxencrypt::CryptoKeyAES>(false, key));
    plaintext =
        aes.Decrypt(oxhelper::CByteArrayWrapper(packet.firstCommand->GetParam(kManagedDeviceCiphertext), 1), random);
  } catch (const std::exception& e) {
    if (CentreLogs(300)) {
      oxhelper::LogExceptionFormatted(
          boost::wformat(L"ControlCenterIPCImplementation::HandleManagedDeviceCommand: Could not decrypt packet from wendrakeid: %1% for account %2%") %
              packet.GetSenderID() % account->GetAccountID(),
          e);
    }
    return;
  }
  auto decrypted = std::make_shared<BCommand>();
  if (!decrypted->DeserializeComplete(plaintext)) {
    if (CentreLogs(300)) {
      oxhelper::LogFormatted(
          boost::wformat(L"ControlCenterIPCImplementation::HandleManagedDeviceCommand: Could not parse packet from wendrakeid: %1% for account %2%") %
              packet.GetSenderID() % account->GetAccountID(),
          300);
    }
    return;
  }
  // The decrypted command replaces its envelope. Receivers see the packet's other fields and
  // acknowledgement unchanged, and the callback is chosen by the inner class and type instead of
  // the managed-device pair.
  packet.firstCommand = decrypted;
  DeliverLocalPacket(LocalKey(decrypted->GetCommandClass(), decrypted->GetCommandType()), packet);
}

// ---- the end ----------------------------------------------------------------------------------

void ControlCenterIPCImplementation::Shutdown() {
  m_replies.FailAll();
  std::map<PacketKey, std::shared_ptr<PacketSignal>> packetCallbacks;
  {
    std::lock_guard lock(m_packetMutex);
    // Emptying and closing under one lock leaves no gap in which RegisterPacketCallback could add
    // an entry that nobody clears.
    packetCallbacks.swap(m_packetCallbacks);
    m_packetCallbacksClosed = true;
  }
  std::map<LocalKey, std::shared_ptr<PacketSignal>> localCallbacks;
  {
    std::lock_guard lock(m_localMutex);
    localCallbacks.swap(m_localCallbacks);
    m_localCallbacksClosed = true;
  }
  // The signals (and the slots they hold) go here, outside the mutexes.
  packetCallbacks.clear();
  localCallbacks.clear();

  // Nobody answers the waiting requests any more: they get what the network
  // side answers a request it cannot serve.
  for (auto& [id, callback] : m_accountAnswers.TakeAll()) {
    if (callback) callback(AccountInfo(), false);
  }
  for (auto& [id, callback] : m_keyAnswers.TakeAll()) {
    if (callback) callback(nullptr);
  }
  for (auto& [id, callback] : m_numberAnswers.TakeAll()) {
    if (callback) callback(0);
  }
  for (AnswerMap<FlagCallback>* map : {&m_stateAnswers, &m_objectAnswers, &m_flagAnswers}) {
    // All three maps share the callback type, so one loop gives each waiting flag request false.
    // TakeAll empties a map before its first callback runs, so a late answer cannot call the same
    // one again.
    for (auto& [id, callback] : map->TakeAll()) {
      if (callback) callback(false);
    }
  }
}

// A packet being handled uses the copy of the provider it took, so the former provider may still
// be called after this returns.
void ControlCenterIPCImplementation::SetAccountInfoProvider(AccountInfoProvider provider) {
  AccountInfoProvider previous;
  std::lock_guard lock(m_providerMutex);
  previous = std::exchange(m_accountInfoProvider, std::move(provider));
  // `previous` is destroyed after the lock is released (declared before it).
}

// Each size is read under its own lock, one after another, so the sum is exact only while nothing
// is being added or answered.
std::size_t ControlCenterIPCImplementation::GetPendingCount() const {
  return m_replies.PendingCount() + m_accountAnswers.Size() + m_keyAnswers.Size() + m_numberAnswers.Size() +
         m_stateAnswers.Size() + m_objectAnswers.Size() + m_flagAnswers.Size();
}

}  // namespace oxinterprocessbase::DeviceManagement
