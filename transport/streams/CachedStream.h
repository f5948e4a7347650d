#pragma once
// The cached stream: relays like the regular stream and writes every relayed
// data command to its cache file, so that a participant who subscribes later
// first replays the stream's history from the file (CachedStreamSubscriber)
// and then receives the live data. Data goes only to subscribers that are
// ready (not replaying).
//
// When a subscriber leaves, or the meeting control asks for it (Restart), the
// stream enters the restart state: it asks the source to begin the stream
// anew (MeetingRestartCachedStream to the source and every subscriber;
// MeetingResetCachedStream to the source when a subscriber left) and drops
// data until a command whose header has flag 0x04 (a new beginning) arrives.
// Flag 0x02 marks the last command of a cached stream.
//
// Completions: data the stream drops on purpose (a header it cannot read, data
// while restarting) completes the source's handlers with success, so that the
// source is not slowed down by it; data nobody receives (no subscriber, or
// every one still replaying) completes them with AsioLib 16; otherwise the
// regular stream's fan-in over the ready subscribers completes them.

#include "transport/streams/RegularStream.h"

#include <memory>

namespace oxasiolib {

class CachedStreamSubscriberFactory;
class IStreamWriter;

class CachedStream : public RegularStream {
 public:
  // Data-stream header flags the stream reads.
  static constexpr std::uint16_t kEndOfCachedStream = 0x02;
  static constexpr std::uint16_t kNewBeginning = 0x04;

  CachedStream(const std::shared_ptr<IRemoteSender>& sourceSender, const oxhelper::DataStream& descriptor,
               std::unique_ptr<CachedStreamSubscriberFactory> subscriberFactory,
               std::shared_ptr<PrioritizedCommandFactory> commandFactory, std::shared_ptr<IStreamWriter> writer,
               const boost::asio::any_io_executor& executor);
  ~CachedStream() override;

  void HandleIncomingCommand(const oxhelper::CCommand& command, SendHandler sendHandler,
                             SendHandler ackHandler) override;
  void RepeatRestartNotice() override;
  void Restart() override;
  StreamKind GetStreamKind() const override;

  bool IsRestartPending() const;

 protected:
  // A subscriber that leaves restarts the stream.
  void SubscriberRemoved(ISubscriber& removed, const oxhelper::ParticipantIdentifier& requester, bool notify,
                         ReleaseAfterUnlock& released) override;

 private:
  // MeetingRestartCachedStream to every subscriber and the source. The caller holds the mutex.
  void SendRestartNoticeLocked(ReleaseAfterUnlock& released);

  const std::shared_ptr<IStreamWriter> m_writer;
  bool m_restartPending = false;
};

}  // namespace oxasiolib
