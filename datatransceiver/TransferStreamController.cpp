/*
 * Registers streams through the participant manager, closes them over the transfer socket, and
 * bridges the gap when a subscription overtakes its registration's reply. CreateStream counts a
 * registration as outstanding, OnSubscription keeps what it hears during that time, and
 * OnStreamRegistered hands the id to the ready callback before it tells that stream's kept
 * subscriptions again. The last outstanding answer clears what is left. Subscriptions are heard
 * only once SubscribeStreamEvents has connected a slot, and both calls need a controller owned by
 * a shared pointer, since they work through its weak self.
 */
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
    // The list is swapped out under the mutex and disconnected after it, so that no signal code
    // runs while m_mutex is held.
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
  {
    // The callback joins the list before the slot is connected, so that Tell reaches it even when
    // a reply arrives while the connection is still being made.
    std::lock_guard lock(m_mutex);
    m_callbacks.push_back(callback);
  }
  Signal::slot_type slot([weak = weak_from_this(), callback = std::move(callback)](
                             const oxhelper::DataStream& stream, const oxhelper::ParticipantIdentifier& subscriber,
                             bool enabled) {
    if (const std::shared_ptr<TransferStreamController> self = weak.lock()) {
      self->OnSubscription({stream.m_streamId, enabled, subscriber});
    }
    if (callback) callback(stream.m_streamId, enabled, subscriber);
  });
  // Tracking makes the signal hold the controller while the slot runs and drop the slot once the
  // controller is gone. A controller without a shared owner would count as expired from the start,
  // and its slot would never run.
  slot.track_foreign(weak_from_this());
  // Connected without the mutex: a replay inside this call runs OnSubscription, which locks
  // m_mutex itself, and a std::mutex must not be locked twice by one thread.
  boost::signals2::connection connection = manager->ConnectStreamSubscription(slot);
  std::lock_guard lock(m_mutex);
  m_connections.push_back(std::move(connection));
}

void TransferStreamController::OnSubscription(const Subscription& subscription) {
  std::lock_guard lock(m_mutex);
  // Only while a registration waits for its reply, and never the device's own
  // subscription (the network side subscribes the owner to its stream at once).
  if (m_outstanding == 0 || subscription.subscriber == m_own) return;
  // The limit is shared by all streams, not counted per stream: with 64 kept, the 65th only raises
  // the dropped count. It is still forwarded to the callback by the slot, just not told again
  // later.
  if (m_early.size() < kEarlySubscriptions) {
    m_early.push_back(subscription);
  } else {
    ++m_earlyDropped;
  }
}

std::vector<TransferStreamController::Subscription> TransferStreamController::TakeEarly(std::uint32_t streamId) {
  std::vector<Subscription> taken;
  std::lock_guard lock(m_mutex);
  for (auto it = m_early.begin(); it != m_early.end();) {
    // Entries of other streams stay, because another outstanding registration may still name them.
    // The order in which a stream's entries were heard is kept, so that enabled followed by
    // disabled is told again in that order.
    if (it->streamId == streamId) {
      taken.push_back(*it);
      it = m_early.erase(it);
    } else {
      ++it;
    }
  }
  return taken;
}

void TransferStreamController::RegistrationAnswered() {
  std::size_t dropped = 0;
  {
    std::lock_guard lock(m_mutex);
    // The check keeps the unsigned count from wrapping below 0, which would leave the controller
    // collecting subscriptions as if registrations were still waiting.
    if (m_outstanding > 0) --m_outstanding;
    // With two registrations outstanding, the first answer brings the count to 1 and leaves the
    // kept subscriptions alone. Only the second brings it to 0 and clears them, and the dropped
    // count starts again from 0.
    if (m_outstanding != 0) return;
    m_early.clear();
    dropped = std::exchange(m_earlyDropped, 0);
  }
  if (dropped != 0 && oxhelper::GetLogLevel() <= 200) {
    oxhelper::LogFormatted(boost::wformat(L"TransferStreamController: %1% subscriptions heard while streams were "
                                          L"registered were not kept") %
                               dropped,
                           200);
  }
}

void TransferStreamController::Tell(const std::vector<Subscription>& subscriptions) {
  if (subscriptions.empty()) return;
  std::vector<SubscriptionCallback> callbacks;
  {
    std::lock_guard lock(m_mutex);
    // Called on a copy, so that a callback may call back into the controller. These subscriptions
    // were already forwarded once when they were heard, so callbacks must put up with hearing the
    // same one twice.
    callbacks = m_callbacks;
  }
  for (const Subscription& subscription : subscriptions) {
    for (const SubscriptionCallback& callback : callbacks) {
      if (callback) callback(subscription.streamId, subscription.enabled, subscription.subscriber);
    }
  }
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
  {
    std::lock_guard lock(m_mutex);
    m_own = manager->GetMyParticipantIdentifier();
    // Counted before the registration is sent, since a subscription or even the reply may arrive
    // inside RegisterNewStream. Counted afterwards, the subscription would not be kept.
    ++m_outstanding;
  }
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
  // Puts the two words back together: low 1 and high 2 give 0x0000000200000001. The high word is
  // widened before the shift, as shifting a 32-bit value by 32 is undefined.
  const std::uint64_t features =
      static_cast<std::uint64_t>(m_streamTagLow) | (static_cast<std::uint64_t>(m_streamTagHigh) << 32);
  // The answered flag is read after the call returns. If the reply already ran inside it,
  // OnStreamRegistered has taken this registration off the count, and doing so again would take
  // away another one's.
  if (!manager->RegisterNewStream(m_streamType, std::move(reply), kRegistrationPriority, kRegistrationPrioritized,
                                  kRegistrationCompression, m_allParticipants, !m_allParticipants, features,
                                  kRegistrationBucket, target, kRegistrationFlag109, kRegistrationDoubleLayered) &&
      !answered->load()) {
    // Refused before it was sent: no reply comes for it.
    RegistrationAnswered();
  }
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
  // Those heard before the reply are taken before the ready callback and
  // again after it (a subscription heard meanwhile went to no waiting
  // caller); heard after that, they reach the caller as they come.
  std::vector<Subscription> early = success ? TakeEarly(streamId) : std::vector<Subscription>();
  // The ready callback runs first because it is where the caller starts to wait for the stream.
  // For example, stream 7 is subscribed before its reply: the first forwarding finds nobody
  // waiting, ready(true, 7) sets up the wait, and Tell then reaches it.
  if (ready) ready(success, streamId);
  if (success) {
    std::vector<Subscription> meanwhile = TakeEarly(streamId);
    early.insert(early.end(), meanwhile.begin(), meanwhile.end());
  }
  // The count drops only after the second TakeEarly, so subscriptions heard during the ready
  // callback are still kept. On failure nothing was taken, but the registration must be counted
  // off all the same.
  RegistrationAnswered();
  Tell(early);
}

void TransferStreamController::CloseStream(std::uint32_t streamId, bool closeFlag) {
  if (!m_options) return;
  const std::shared_ptr<ITransferSocket> socket = m_options->GetTransferSocket();
  // The id is checked together with the socket because 0 is what callers hold when no stream was
  // registered. The command is sent with an empty reply callback, so nothing here learns how the
  // close went.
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
