#pragma once
// A stream whose data commands carry a second layer of data after the
// data-stream header (types 118 and 119). The relay does not look into it:
// the double-layered stream wraps a stream of another kind, lets only these
// two types through and hands everything else of the interface to the
// wrapped stream unchanged (so it reports the wrapped stream's kind). A data
// command of another type is dropped; its handlers run with AsioLib 16, as
// for data nobody receives.

#include "transport/streams/IStream.h"

#include <boost/asio/any_io_executor.hpp>

#include <cstdint>
#include <memory>
#include <vector>

namespace oxasiolib {

class DoubleLayeredStream : public IStream {
 public:
  DoubleLayeredStream(std::shared_ptr<IStream> wrapped, const boost::asio::any_io_executor& executor);
  ~DoubleLayeredStream() override;

  void SendRegistration(const std::shared_ptr<IRemoteSender>& sender, bool synchronisation) override;
  void HandleIncomingCommand(const oxhelper::CCommand& command, SendHandler sendHandler,
                             SendHandler ackHandler) override;
  void SendToSource(const oxhelper::CCommand& command) override;
  void RepeatRestartNotice() override;
  void Synchronize(const std::shared_ptr<IRemoteSender>& sender) override;
  oxhelper::MeetingError AddSubscriber(const std::shared_ptr<IPrioritizedSender>& sender,
                                       const oxhelper::ParticipantIdentifier& subscriber,
                                       const oxhelper::ParticipantIdentifier& requester, bool notify) override;
  oxhelper::MeetingError RemoveSubscriber(const std::shared_ptr<IPrioritizedSender>& sender,
                                          const oxhelper::ParticipantIdentifier& requester, bool notify) override;
  void Close(IBroadcaster& broadcaster, bool notify) override;
  void Restart() override;
  StreamKind GetStreamKind() const override;
  std::uint32_t GetStreamID() const override;
  bool IsAutoSubscribe() const override;
  oxhelper::ParticipantIdentifier GetSource() const override;
  const oxhelper::DataStream& GetDataStream() const override;
  std::uint32_t GetReceivedCount() const override;
  std::uint32_t GetForwardedCount() const override;
  std::uint64_t GetReceivedBytes() const override;
  std::uint64_t GetForwardedBytes() const override;
  std::vector<oxhelper::ParticipantIdentifier> GetSubscribers() const override;

  const std::shared_ptr<IStream>& GetWrapped() const { return m_wrapped; }

 private:
  const std::shared_ptr<IStream> m_wrapped;
  const boost::asio::any_io_executor m_executor;
};

}  // namespace oxasiolib
