#pragma once
// The UDP connection as its loss and flow controls see it: how they send
// their control commands and resent datagrams, and what they tell it about
// the datagrams they are given. The connection fills it; the controls call it
// on the connection's strand and hold it weakly (the connection owns them).

#include <cstdint>
#include <memory>

namespace oxhelper {
class CCommand;
}

namespace oxasiolib {

class IUdpCmdBuffer;

class IUdpControlChannel {
 public:
  virtual ~IUdpControlChannel();

  // Sends a UDP control command (acknowledgement, resend request) at once,
  // outside flow control.
  virtual void SendUdpControlCommand(const oxhelper::CCommand& command) = 0;
  // Sends a datagram that is already made (a resent one) at once, outside
  // flow control.
  virtual void SendPreparedControlBuffer(std::shared_ptr<IUdpCmdBuffer> buffer) = 0;
  // The connection is closing: timers stop sending.
  virtual bool IsClosing() const = 0;
  // The connection's id, for log lines.
  virtual std::uint64_t GetConnectionId() const = 0;
  // A datagram from the partner could not be taken (no cache knows its
  // command): the connection counts them and gives up the UDP path when
  // too many come in a row.
  virtual void CountUndecodableDatagram() = 0;
  // The partner made the device hold more than it allows: the connection
  // gives up the UDP path (the session falls back as for a lost heartbeat).
  virtual void EndUdpPath() = 0;
};

}  // namespace oxasiolib
