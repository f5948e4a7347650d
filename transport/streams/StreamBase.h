#pragma once
// What every stream kind shares: its mutex, the source participant's remote
// sender (held weakly: a source that leaves is seen when it fails to lock),
// the stream descriptor (copied at construction, never changed), the received
// and forwarded counters, and the executor that runs the completions the
// stream makes itself. A command counts as its data length + 5 bytes (its
// size as a V1 frame).
//
// The descriptor is read without the mutex; the counters under it.

#include "core/commands/DataStream.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "transport/connection/IConnection.h"
#include "transport/streams/IStream.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace oxhelper {
class BCommand;
}

namespace oxasiolib {

class StreamBase : public IStream {
 public:
  StreamBase(const std::shared_ptr<IRemoteSender>& sourceSender, const oxhelper::DataStream& descriptor,
             const boost::asio::any_io_executor& executor);

  void SendRegistration(const std::shared_ptr<IRemoteSender>& sender, bool synchronisation) override;
  void SendToSource(const oxhelper::CCommand& command) override;
  void RepeatRestartNotice() override;
  void Restart() override;
  std::uint32_t GetStreamID() const override;
  bool IsAutoSubscribe() const override;
  oxhelper::ParticipantIdentifier GetSource() const override;
  const oxhelper::DataStream& GetDataStream() const override;
  std::uint32_t GetReceivedCount() const override;
  std::uint32_t GetForwardedCount() const override;
  std::uint64_t GetReceivedBytes() const override;
  std::uint64_t GetForwardedBytes() const override;

 protected:
  // Strong references taken under the mutex that must be released after it:
  // declared before the lock, so that they are destroyed after unlocking.
  using ReleaseAfterUnlock = std::vector<std::shared_ptr<const void>>;

  std::shared_ptr<IRemoteSender> LockSource() const;
  // MeetingRegisterStream of the descriptor, with Synchronisation = 1 when asked.
  oxhelper::BCommand MakeRegistration(bool synchronisation) const;
  // Replays one subscription to a participant: MeetingSubscribeStream with
  // 100 = 1, Synchronisation = 1, StreamID, Error = 0 and Source = each
  // subscriber in turn (one command, its Source replaced each time).
  void SendSubscriptionReplay(IRemoteSender& sender,
                              const std::vector<oxhelper::ParticipantIdentifier>& subscribers) const;
  // Posts each handler that is set with the error.
  void PostCompletion(SendHandler sendHandler, SendHandler ackHandler, const boost::system::error_code& error) const;

  // Counters; the caller holds the mutex.
  void CountReceived(const oxhelper::CCommand& command);
  void CountForwarded(const oxhelper::CCommand& command, std::uint32_t receivers);

  const boost::asio::any_io_executor& GetExecutor() const { return m_executor; }

  mutable std::mutex m_mutex;

 private:
  const std::weak_ptr<IRemoteSender> m_sourceSender;
  const oxhelper::DataStream m_descriptor;
  std::uint32_t m_forwardedCount = 0;
  std::uint64_t m_forwardedBytes = 0;
  std::uint32_t m_receivedCount = 0;
  std::uint64_t m_receivedBytes = 0;
  const boost::asio::any_io_executor m_executor;
};

}  // namespace oxasiolib
