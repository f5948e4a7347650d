/*
 * Client end of a secure network that runs behind the inter-process channel. SendCommand wraps a
 * command in an envelope with an id and parks its completion in m_pending until HandleAcknowledge
 * brings the id back, the send fails or AbortPending clears the map. Each of these takes the
 * completion out under m_mutex and calls it after unlocking, so it runs once and may call back
 * into this object. HandleBCmdCallback covers the other direction, unpacking a delivered command
 * and returning a result. The remaining requests answer at once with an error or an empty value.
 */
#include "ipc/SecureNetwork.h"

#include <boost/asio/error.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/format.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <string>
#include <utility>

#include "core/commands/CRCmdAck.h"
#include "core/runtime/CException.h"
#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "core/runtime/Uuid.h"
#include "encryption/securenetwork/SecureNetworkData.h"
#include "ipc/IPCCallbackMap.h"
#include "ipc/InterProcessBase.h"

namespace oxinterprocessbase {

namespace {

constexpr std::uint8_t kControlClass = 1;
constexpr std::uint32_t kNetworkSide = 1;
constexpr std::uint8_t kInnerClass = 17;
constexpr std::uint8_t kInnerType = 1;

bool ClientSecureNetworkLogs(int level) { return oxhelper::GetLogLevel() <= level; }

// Carries an error value whose category name could not be resolved, so that the number still
// reaches the completion.
class UnknownErrorCategory final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "unknown"; }
  std::string message(int value) const override { return "unknown error " + std::to_string(value); }
};

// The slot holds the shared instance weakly: it lives as long as its users, not as long as the
// process.
struct InstanceSlot {
  std::mutex mutex;
  std::weak_ptr<SecureNetwork> instance;
};

InstanceSlot& Instance() {
  static InstanceSlot slot;
  return slot;
}

// A command of the bytes when they parse whole; an empty command otherwise.
oxhelper::BCommand CommandOf(const oxhelper::ByteArrayTuple& bytes) {
  if (const std::shared_ptr<oxhelper::BCommand> command = oxhelper::BCommand::CreateFromByteArray(bytes)) {
    return *command;
  }
  return oxhelper::BCommand();
}

// Without an endpoint this returns false, which SecureNetwork::SendCommand reports to the caller
// as not_connected.
bool SendThroughEndpoint(oxhelper::BCommand& command) {
  const std::shared_ptr<InterProcessBase> endpoint = InterProcessBase::GetSharedInstance();
  return endpoint && endpoint->SendCommand(command, kNetworkSide) != 0;
}

}  // namespace

// Error codes refer to their category instead of copying it, so a single static object has to
// outlive them.
const boost::system::error_category& GetUnknownErrorCategory() {
  static const UnknownErrorCategory category;
  return category;
}

// The mutex is held across the lookup and the creation, so two threads cannot each make an
// instance. After the last owner lets go, the next call makes a new one with an empty pending map.
std::shared_ptr<SecureNetwork> SecureNetwork::GetInstance() {
  InstanceSlot& slot = Instance();
  std::shared_ptr<SecureNetwork> made;
  std::lock_guard lock(slot.mutex);
  if (std::shared_ptr<SecureNetwork> live = slot.instance.lock()) return live;
  made = std::make_shared<SecureNetwork>();
  slot.instance = made;
  return made;
}

// An empty function selects the route through the shared endpoint; a given one replaces it for
// commands and results alike.
SecureNetwork::SecureNetwork(SendFunction send) : m_send(send ? std::move(send) : SendFunction(&SendThroughEndpoint)) {
  if (ClientSecureNetworkLogs(100)) oxhelper::LogText(L"InterProcessBase::SecureNetwork created", 100);
}

// Completions still waiting are called with operation_aborted from within the destructor, so they
// must not rely on this object living on.
SecureNetwork::~SecureNetwork() {
  AbortPending();
  if (ClientSecureNetworkLogs(100)) oxhelper::LogText(L"interprocessbase::SecureNetwork destroyed", 100);
}

void SecureNetwork::SendCommand(std::uint32_t targetID, const oxhelper::BCommand& command,
                                CommandCompletion completion) {
  std::uint32_t id = 0;
  {
    std::lock_guard lock(m_mutex);
    // Ids count up from 0; after a wrap, those still pending are skipped.
    while (m_pending.count(m_nextId) != 0) ++m_nextId;
    id = m_nextId++;
    // Registered before sending, because the answer may arrive on another thread before m_send
    // returns.
    m_pending.emplace(id, std::move(completion));
  }
  // Envelope parameters: 1 the serialized command, 2 the target, 3 the id that HandleAcknowledge
  // matches.
  oxhelper::BCommand send(kSendType, kControlClass, std::shared_ptr<const oxhelper::BCommand>());
  send.AddParamByteArray(1, command.Serialize());
  send.AddParamUInt(2, targetID);
  send.AddParamUInt(3, id);
  // Success means only that the envelope was handed over; the completion stays pending for the
  // acknowledgement.
  if (m_send(send)) return;
  CommandCompletion failed;
  {
    std::lock_guard lock(m_mutex);
    const auto pending = m_pending.find(id);
    // An entry already gone was completed by an acknowledgement or an abort in the meantime, and
    // must not be called a second time.
    if (pending == m_pending.end()) return;
    failed = std::move(pending->second);
    m_pending.erase(pending);
  }
  if (failed) failed(make_error_code(boost::asio::error::not_connected), oxhelper::BCommand());
}

// Fails within the call itself and never enters the pending map, so the completion runs before
// this returns.
void SecureNetwork::SendBytes(std::uint32_t /*targetID*/, std::uint32_t /*payloadType*/,
                              const oxhelper::CByteArrayWrapper& /*bytes*/, CommandCompletion completion) {
  if (completion) completion(make_error_code(boost::asio::error::operation_not_supported), oxhelper::BCommand());
}

// The callback is not kept. The default connection returned is not connected, and disconnecting it
// has no effect.
boost::signals2::connection SecureNetwork::RegisterCommandClassReceiver(std::uint8_t /*commandClass*/,
                                                                        DataCallback /*callback*/) {
  return {};
}

boost::signals2::connection SecureNetwork::RegisterTargetReceiver(std::uint32_t /*targetID*/,
                                                                  DataCallback /*callback*/) {
  return {};
}

void SecureNetwork::Shutdown() { AbortPending(); }

void SecureNetwork::EndpointStopped() { AbortPending(); }

// Swapping empties the map in one step under the lock. A completion that sends again adds to the
// fresh map, not to the one being walked here.
void SecureNetwork::AbortPending() {
  std::map<std::uint32_t, CommandCompletion> aborted;
  {
    std::lock_guard lock(m_mutex);
    aborted.swap(m_pending);
  }
  for (auto& [id, completion] : aborted) {
    if (completion) completion(make_error_code(boost::asio::error::operation_aborted), oxhelper::BCommand());
  }
}

// Answers at once with not_a_date_time, which callers have to test for before using the value.
void SecureNetwork::GetCurrentTime(TimeCallback callback) {
  if (callback) callback(boost::posix_time::ptime(boost::posix_time::not_a_date_time));
}

void SecureNetwork::RequestCertificateData(CertificateDataCallback callback) {
  if (callback) callback(oxencrypt::CertificateData(), oxhelper::CByteArrayWrapper());
}

void SecureNetwork::RequestNewCertificate(NewCertificateCallback callback) {
  if (callback) callback(false);
}

// Reads the answer from parameter 1, the id from 2, and the error's value and category name from 3
// and 4. The outcome is worked out before the lock is taken, so m_mutex covers only the map.
void SecureNetwork::HandleAcknowledge(const ChannelCommandPtr& command) {
  if (!command) return;
  const auto [idSize, id] = command->GetParamUInt(2);
  // The width is checked and not the value, since 0 is a valid id: the first command sent gets it.
  if (idSize != 4) return;
  const oxhelper::BCommand answer = CommandOf(command->GetParam(1));
  const std::int32_t value = command->GetParamInt(3).second;
  const std::string category = command->GetParamStringA(4).second;
  boost::system::error_code error;
  // Value 0 with an empty category name is plain success and skips the lookup. A value of 5 under
  // a name that cannot be resolved becomes 5 in the unknown category.
  if (value != 0 || !category.empty()) {
    try {
      error = oxhelper::MakeErrorCodeFromCategoryName(category, value);
    } catch (const oxclientbase::CategoryParseError& e) {
      oxhelper::LogException(L"SecureNetwork::HandleAcknowledge", e);
      // A failure stays a failure: its value is kept in a category of its own.
      error = value != 0 ? boost::system::error_code(value, GetUnknownErrorCategory())
                         : boost::system::error_code(0, boost::system::system_category());
    }
  }
  CommandCompletion completion;
  {
    std::lock_guard lock(m_mutex);
    const auto pending = m_pending.find(id);
    // Late answers to commands already aborted, and ids never given out, are dropped here.
    if (pending == m_pending.end()) return;
    completion = std::move(pending->second);
    m_pending.erase(pending);
  }
  if (completion) completion(error, answer);
}

void SecureNetwork::HandleBCmdCallback(const ChannelCommandPtr& command) {
  if (!command) return;
  const auto [uuidSize, registration] = command->GetParamUuid(1);
  const std::shared_ptr<oxhelper::BCommand> inner = oxhelper::BCommand::CreateFromByteArray(command->GetParam(2));
  // The null test on inner comes before the calls through it, as bytes that do not parse give no
  // command.
  if (uuidSize != 16 || !inner || inner->GetCommandClass() != kInnerClass || inner->GetCommandType() != kInnerType) {
    if (ClientSecureNetworkLogs(200)) {
      oxhelper::LogText(L"SecureNetwork::HandleBCmdCallback(): malformed data, dropped", 200);
    }
    return;
  }
  // Inner parameters: 1 sender, 2 target, 3 the command itself, 4 packet id, 5 the id under which
  // the result goes back. A command that does not parse is passed on as an empty one.
  oxencrypt::SecureNetworkData data;
  data.senderID = inner->GetParamUInt(1).second;
  data.targetID = inner->GetParamUInt(2).second;
  data.command = CommandOf(inner->GetParam(3));
  data.packetID = inner->GetParamUInt(4).second;
  const std::uint32_t ackId = inner->GetParamUInt(5).second;
  // Copied out for the callback below, which captures values and a copy of m_send but not this, so
  // it does not depend on this object's lifetime.
  const std::uint8_t commandClass = data.command.GetCommandClass();
  // The result goes back to the network side however the handle ends.
  data.acknowledgement = oxhelper::CRCmdAck::Create(
      [send = m_send, ackId, registration = registration, commandClass](const oxhelper::CRCmdAck::TContent& content) {
        if (content.ackResult == kNotHandled && ClientSecureNetworkLogs(200)) {
          oxhelper::LogFormatted(boost::wformat(L"SecureNetwork::HandleBCmdCallback(): Not handled, RegistrationID: "
                                                L"%1%, CC: %2%") %
                                     oxhelper::UuidToString(registration, oxhelper::kUuidFormatDashes) %
                                     static_cast<int>(commandClass),
                                 200);
        }
        // The result repeats ackId so the network side can match it, followed by the result code
        // and the payload.
        oxhelper::BCommand result(kDataResultType, kControlClass, std::shared_ptr<const oxhelper::BCommand>());
        result.AddParamUInt(1, ackId);
        result.AddParamInt(2, content.ackResult);
        result.AddParamByteArray(3, content.payload);
        send(result);
      });
  // No receiver registers on this side: the handle is released unanswered.
  data.acknowledgement.reset();
}

// A snapshot under the lock; other threads may change the number before the caller uses it.
std::size_t SecureNetwork::PendingCount() const {
  std::lock_guard lock(m_mutex);
  return m_pending.size();
}

}  // namespace oxinterprocessbase
