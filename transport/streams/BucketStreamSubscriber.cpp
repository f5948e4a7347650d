/*
 * Forwards a stream's commands to one receiver and keeps the flow control informed. Send reads the
 * packet number and flags from the header, passes the command to the sender and then reports it as
 * sent; HandleAcknowledgement feeds the receiver's answers back. The mutex guards the flow
 * control, which does no locking of its own, along with the ready flag and the positions.
 */
#include "transport/streams/BucketStreamSubscriber.h"

#include "core/commands/CCmdDataStream.h"
#include "core/commands/CCommand.h"
#include "core/commands/CommandNames.h"
#include "core/runtime/CException.h"
#include "platform/LittleEndian.h"
#include "transport/connection/AsioLibCategory.h"
#include "transport/streams/DeactivatedBucketStreamFlowControl.h"
#include "transport/streams/IBucketStreamFlowControl.h"
#include "transport/streams/IPrioritizedSender.h"
#include "transport/streams/PrioritizedCommand.h"

#include <utility>

namespace oxasiolib {
namespace {

// Shorter commands have no data-stream header.
constexpr std::uint32_t kBucketShareMinimum = 12;
// The duration is read from bytes 8 to 11, so anything shorter would be read past its end.
constexpr std::uint32_t kBucketAcknowledgementSize = 12;

}  // namespace

// A missing flow control is replaced by the deactivated one, so the other methods use the pointer
// without a null check.
BucketStreamSubscriber::BucketStreamSubscriber(const std::weak_ptr<IPrioritizedSender>& sender,
                                               const oxhelper::ParticipantIdentifier& participant,
                                               std::unique_ptr<IBucketStreamFlowControl> flowControl)
    : SubscriberBase(sender, participant),
      m_flowControl(flowControl ? std::move(flowControl) : std::make_unique<DeactivatedBucketStreamFlowControl>()) {}

BucketStreamSubscriber::~BucketStreamSubscriber() = default;

// Each early return for a real command completes this subscriber's share with an error, because
// the command never reaches the sender; a null command has no share to complete.
void BucketStreamSubscriber::Send(const std::shared_ptr<PrioritizedCommand>& command) {
  if (!command) return;
  const boost::system::error_code notForwarded = MakeAsioLibError(AsioLib_NoStreamReceiver);
  if (command->command.GetLength() < kBucketShareMinimum) {
    command->CompleteShare(notForwarded);
    return;
  }
  const std::shared_ptr<IPrioritizedSender> sender = LockSender();
  if (!sender) {
    command->CompleteShare(notForwarded);
    return;
  }
  std::uint32_t packet = 0;
  std::uint16_t flags = 0;
  try {
    const oxhelper::CCmdDataStream header(command->command);
    packet = header.GetPacketNumber();
    flags = header.GetFlags();
  } catch (const oxhelper::CException&) {
    command->CompleteShare(notForwarded);
    return;
  }
  // Sent before the mutex is taken, so the sender is not called under this lock. The flow control
  // therefore counts only commands that were handed over.
  sender->SendCommand(command);
  std::lock_guard lock(m_mutex);
  m_flowControl->DataSent(packet, command->command.GetSizeV1(), flags);
  m_ready = true;
}

bool BucketStreamSubscriber::IsReady() {
  std::lock_guard lock(m_mutex);
  // Stays false until Send has forwarded a first command.
  if (!m_ready || m_flowControl->IsPaused()) return false;
  return m_flowControl->CanSend();
}

std::uint64_t BucketStreamSubscriber::GetRemainingPause() {
  std::lock_guard lock(m_mutex);
  const std::int64_t remaining = m_flowControl->GetRemainingPause();
  // The flow control reports a negative rest once a pause has run out; cast directly to unsigned,
  // that would become an enormous wait.
  return remaining > 0 ? static_cast<std::uint64_t>(remaining) : 0;
}

// Other command types and short or empty payloads are ignored without an error. The packet number
// comes from offset 0 and the duration from offset 8; the four bytes between them are not used.
void BucketStreamSubscriber::HandleAcknowledgement(const oxhelper::CCommand& command) {
  if (command.GetCommandType() != oxhelper::CMD_DATA_BUCKET_STREAM_ACK) return;
  if (command.GetLength() < kBucketAcknowledgementSize || command.GetData() == nullptr) return;
  const std::uint32_t packet = oxplatform::GetUInt32LE(command.GetData());
  const std::uint32_t duration = oxplatform::GetUInt32LE(command.GetData() + 8);
  std::lock_guard lock(m_mutex);
  m_flowControl->UpdateAcknowledged(packet, duration);
}

std::uint32_t BucketStreamSubscriber::GetPosition() {
  std::lock_guard lock(m_mutex);
  return m_position;
}

void BucketStreamSubscriber::SetPosition(std::uint32_t position) {
  std::lock_guard lock(m_mutex);
  m_position = position;
}

void BucketStreamSubscriber::SetInitialPosition(std::uint32_t position) {
  std::lock_guard lock(m_mutex);
  // The first non-zero value sticks: after 0, then 7, then 9 it is 7. The current position is left
  // untouched.
  if (m_initialPosition == 0) m_initialPosition = position;
}

}  // namespace oxasiolib
