#pragma once
// How the local meeting control of a pseudo router reaches one participant's
// connection (a loopback or relay sender) with stream data: the record's
// pre-send callback, then the carrier command with the record's two handlers
// on the best carrier. A connection that has gone gets nothing: the share
// completes at once with AsioLib 13, so that the stream's completion fan-in
// still hears of it.

#include "meetings/IPrioritizedSenderFactory.h"
#include "transport/session/IRemoteSender.h"
#include "transport/streams/IPrioritizedSender.h"

#include <memory>

namespace oxnetwork {

class NonprioritizedCommandSender : public oxasiolib::IPrioritizedSender {
 public:
  explicit NonprioritizedCommandSender(std::weak_ptr<oxasiolib::IRemoteSender> connection);
  ~NonprioritizedCommandSender() override;

  void SendCommand(const std::shared_ptr<oxasiolib::PrioritizedCommand>& command) override;
  std::shared_ptr<oxasiolib::IRemoteSender> GetRemoteSender() override { return m_connection.lock(); }

 private:
  const std::weak_ptr<oxasiolib::IRemoteSender> m_connection;
};

// The meeting control's sender factory: one NonprioritizedCommandSender per connection.
class NonprioritizedCommandSenderFactory : public oxasiolib::IPrioritizedSenderFactory {
 public:
  std::shared_ptr<oxasiolib::IPrioritizedSender> Create(
      const std::shared_ptr<oxasiolib::IRemoteSender>& connection) override;
};

}  // namespace oxnetwork
