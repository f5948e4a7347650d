#pragma once
// A data stream of a meeting: one participant (the source) registers it, the
// meeting control hands it every data command of the source (carrier command
// types 107, 116, 118, 119) and it forwards them to the subscribed
// participants through their prioritized senders; it tells participants who
// subscribes and unsubscribes, and announces its end.
//
// Each stream serialises its state with one mutex of its own. The meeting
// commands it sends carry no handlers, and its sends only queue, so a send
// never calls back into the stream. Completions a stream makes itself are
// posted to the executor it was given, never run under its lock. No operation
// throws.
//
// The notify argument says whether to send meeting commands about a change at
// all. The requester of AddSubscriber and RemoveSubscriber is the participant
// on whose behalf the change is made.

#include "core/commands/MeetingError.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "transport/connection/IConnection.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace oxhelper {
class CCommand;
class DataStream;
}  // namespace oxhelper

namespace oxasiolib {

class IBroadcaster;
class IPrioritizedSender;
class IRemoteSender;

// The kind a stream reports; a double-layered stream reports its inner stream's.
enum class StreamKind : std::int32_t {
  Regular = 1,
  Private = 2,
  Cached = 3,
  Bucket = 4,
};

class IStream {
 public:
  virtual ~IStream();
  // Sends the stream's MeetingRegisterStream to one participant, with
  // Synchronisation = 1 when asked.
  virtual void SendRegistration(const std::shared_ptr<IRemoteSender>& sender, bool synchronisation) = 0;
  // One data command from the source. Each handler runs exactly once, posted:
  // after the last receiver's send has completed it, with success only when
  // every send succeeded, else the first error; with AsioLib 16 at once when
  // there is nobody to forward it to.
  virtual void HandleIncomingCommand(const oxhelper::CCommand& command, SendHandler sendHandler,
                                     SendHandler ackHandler) = 0;
  // Sends a carrier command to the source (no handlers, best carrier); nothing when it has gone.
  virtual void SendToSource(const oxhelper::CCommand& command) = 0;
  virtual void RepeatRestartNotice() = 0;
  // Replays the stream's registration and its subscriptions to one participant.
  virtual void Synchronize(const std::shared_ptr<IRemoteSender>& sender) = 0;
  virtual oxhelper::MeetingError AddSubscriber(const std::shared_ptr<IPrioritizedSender>& sender,
                                               const oxhelper::ParticipantIdentifier& subscriber,
                                               const oxhelper::ParticipantIdentifier& requester, bool notify) = 0;
  virtual oxhelper::MeetingError RemoveSubscriber(const std::shared_ptr<IPrioritizedSender>& sender,
                                                  const oxhelper::ParticipantIdentifier& requester, bool notify) = 0;
  virtual void Close(IBroadcaster& broadcaster, bool notify) = 0;
  virtual void Restart() = 0;
  virtual StreamKind GetStreamKind() const = 0;
  virtual std::uint32_t GetStreamID() const = 0;
  virtual bool IsAutoSubscribe() const = 0;
  virtual oxhelper::ParticipantIdentifier GetSource() const = 0;
  virtual const oxhelper::DataStream& GetDataStream() const = 0;
  virtual std::uint32_t GetReceivedCount() const = 0;
  virtual std::uint32_t GetForwardedCount() const = 0;
  virtual std::uint64_t GetReceivedBytes() const = 0;
  virtual std::uint64_t GetForwardedBytes() const = 0;
  // The subscribed participants in the order of subscription.
  virtual std::vector<oxhelper::ParticipantIdentifier> GetSubscribers() const = 0;
};

}  // namespace oxasiolib
