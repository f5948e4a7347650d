#include "datatransceiver/TransferStreamController.h"

#include <atomic>
#include <boost/format.hpp>
#include <boost/signals2/signal.hpp>
#include <optional>
#include <utility>

#include "core/commands/BCommand.h"
#include "core/commands/DataStream.h"
#include "core/runtime/Logging.h"
#include "datatransceiver/ChunkCommand.h"
#include "datatransceiver/ITransferParticipantOptions.h"
#include "datatransceiver/ITransferSession.h"
#include "datatransceiver/ITransferSocket.h"
#include "participants/ICommonParticipantManager.h"

namespace oxdatatransceiver {

namespace {

// The values every registration of the engine passes unchanged.
constexpr std::uint8_t kRegistrationPriority = 64;
constexpr bool kRegistrationPrioritized = false;
constexpr std::uint32_t kRegistrationCompression = 2;
constexpr bool kRegistrationBucket = false;
constexpr bool kRegistrationFlag109 = true;
constexpr bool kRegistrationDoubleLayered = false;

}  // namespace

TransferStreamController::TransferStreamController(DataTransceiverType type, std::int32_t streamType,
                                                   bool allParticipants, std::uint32_t streamTagLow,
                                                   std::uint32_t streamTagHigh,
                                                   std::shared_ptr<ITransferParticipantOptions> options)
    : m_type(type),
      m_streamType(streamType),
      m_allParticipants(allParticipants),
      m_streamTagLow(streamTagLow),
      m_streamTagHigh(streamTagHigh),
      m_options(std::move(options)) {}

TransferStreamController::~TransferStreamController() {
  std::vector<boost::signals2::connection> connections;
  {
    std::lock_guard lock(m_mutex);
    connections.swap(m_connections);
  }
  for (boost::signals2::connection& connection : connections) connection.disconnect();
}

void TransferStreamController::SubscribeStreamEvents(SubscriptionCallback callback) {
  if (!m_options) return;
  const std::shared_ptr<ITransferSession> session = m_options->GetSession().lock();
  if (!session) return;
  const std::shared_ptr<oxshared::ICommonParticipantManager> manager = session->GetParticipantManager();
  if (!manager) return;
  using Signal = oxshared::ICommonParticipantManager::SubscriptionSignal;
  // The manager may call the slot at once, for the subscriptions it knows,
  // before the connection is kept below: the weak self is what keeps it
  // from reaching a controller that is gone.
  Signal::slot_type slot([callback = std::move(callback)](const oxhelper::DataStream& stream,
                                                          const oxhelper::ParticipantIdentifier& subscriber,
                                                          bool enabled) {
    if (callback) callback(stream.m_streamId, enabled, subscriber);
  });
  slot.track_foreign(weak_from_this());
  boost::signals2::connection connection = manager->ConnectStreamSubscription(slot);
  std::lock_guard lock(m_mutex);
  m_connections.push_back(std::move(connection));
}

void TransferStreamController::CreateStream(ReadyCallback ready) {
  if (!m_options) return;
  const std::shared_ptr<TransferStreamController> self = weak_from_this().lock();
  if (!self) return;
  const std::shared_ptr<ITransferSession> session = m_options->GetSession().lock();
  if (!session) return;
  if (!session->PartnerSupportsMeetingCommands()) {
    if (oxhelper::GetLogLevel() <= 100) {
      oxhelper::LogText(L"TransferStreamController::CreateStream: Partner does not support MeetingCommands", 100);
    }
    if (ready) ready(false, 0);
    return;
  }
  const std::shared_ptr<oxshared::ICommonParticipantManager> manager = session->GetParticipantManager();
  if (!manager) return;
  // The reply holds the controller until it comes; a second call of it
  // (which a reply callback never makes) would report nothing.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  oxshared::ICommonParticipantManager::ReplyCallback reply =
      [self, ready = std::move(ready), answered](const oxhelper::BCommand& command,
                                                 oxclientbase::CBCommandCallback::ECallbackResult result) {
        if (answered->exchange(true)) return;
        self->OnStreamRegistered(command, result, ready);
      };
  const oxhelper::ParticipantIdentifier target =
      m_allParticipants ? oxhelper::ParticipantIdentifier() : m_options->GetParticipantIdentifier();
  const std::uint64_t features =
      static_cast<std::uint64_t>(m_streamTagLow) | (static_cast<std::uint64_t>(m_streamTagHigh) << 32);
  manager->RegisterNewStream(m_streamType, std::move(reply), kRegistrationPriority, kRegistrationPrioritized,
                             kRegistrationCompression, m_allParticipants, !m_allParticipants, features,
                             kRegistrationBucket, target, kRegistrationFlag109, kRegistrationDoubleLayered);
}

void TransferStreamController::OnStreamRegistered(const oxhelper::BCommand& reply,
                                                  oxclientbase::CBCommandCallback::ECallbackResult result,
                                                  const ReadyCallback& ready) {
  if (!m_options) return;
  std::uint32_t streamId = 0;
  bool success = false;
  if (result == oxclientbase::CBCommandCallback::Result_Answer) {
    // Stream 0 names no stream: a success without a stream would leave the
    // caller waiting for a subscription to it that never comes.
    const std::optional<std::uint32_t> id = ReadChunkUInt(reply, kParamStreamId);
    if (id && *id != 0) {
      streamId = *id;
      success = true;
      if (oxhelper::GetLogLevel() <= 70) {
        oxhelper::LogFormatted(boost::wformat(L"TransferStreamController::OnStreamRegistered: registered stream, id: "
                                              L"%1%, type: %2%") %
                                   streamId % static_cast<std::int32_t>(m_type),
                               70);
      }
    } else if (oxhelper::GetLogLevel() <= 300) {
      oxhelper::LogText(L"TransferStreamController::OnStreamRegistered(): StreamId not found", 300);
    }
  } else if (oxhelper::GetLogLevel() <= 300) {
    oxhelper::LogFormatted(
        boost::wformat(L"TransferStreamController::OnStreamRegistered(): Result: %1%") % static_cast<int>(result), 300);
  }
  if (ready) ready(success, streamId);
}

void TransferStreamController::CloseStream(std::uint32_t streamId, bool closeFlag) {
  if (!m_options) return;
  const std::shared_ptr<ITransferSocket> socket = m_options->GetTransferSocket();
  if (streamId != 0 && socket && socket->IsConnected() == 1) {
    oxhelper::BCommand command(kCloseStreamCommandType, kStreamCommandClass,
                               std::shared_ptr<const oxhelper::BCommand>());
    command.AddParamInt(kParamError, 0);
    command.AddParamUInt(kParamStreamId, streamId);
    command.AddParamBool(kParamCloseFlag, closeFlag);
    socket->SendCommand(command, {}, ITransferSocket::kPriorityClass, ITransferSocket::kProcessTypes);
    return;
  }
  if (oxhelper::GetLogLevel() <= 200) {
    oxhelper::LogFormatted(
        boost::wformat(L"TransferStreamController::CloseStream: Close stream called with streamID %1%") % streamId,
        200);
  }
}

}  // namespace oxdatatransceiver
