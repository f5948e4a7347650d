#pragma once
// What a connection asks of the carrier above it: the carrier takes the bytes
// the connection read, is told when the connection closed, can be ended, and
// names its remote session and transport type. A TCP connection also sends
// its keep-alive beep through it and asks it how long to wait for a quiet
// peer. The carriers implement it; the interface grows with them.

#include "transport/connection/IConnection.h"
#include "transport/buffers/ICmdBuffer.h"

#include <boost/asio/ip/address.hpp>

#include <memory>

namespace oxhelper {
class CCommand;
}

namespace oxasiolib {

class IRemoteSession;

class ICarrier : public std::enable_shared_from_this<ICarrier> {
 public:
  // Transport types (GetType).
  enum CarrierTransportType : int { Type_Unknown = 0, Type_Tcp = 1, Type_Http = 2, Type_Udp = 3 };

  ICarrier() = default;
  ICarrier(const ICarrier&) = delete;
  ICarrier& operator=(const ICarrier&) = delete;
  virtual ~ICarrier();
  // Bytes the connection read; the carrier takes them over.
  virtual void ReceiveData(const std::shared_ptr<ICmdBuffer>& buffer,
                           const std::shared_ptr<IConnection>& connection) = 0;
  // The connection closed and leaves the carrier.
  virtual void RemoveConnection(const std::shared_ptr<IConnection>& connection) = 0;
  // Ends the carrier (and, with endSession, its part in the session); the
  // connection is the one that caused it, or none.
  virtual void EndCarrier(bool endSession, const std::shared_ptr<IConnection>& connection) = 0;
  virtual std::shared_ptr<IRemoteSession> GetRemoteSession() const = 0;
  // The peer's address as the connection found it.
  virtual void SetRemoteAddress(const boost::asio::ip::address& address) = 0;
  virtual int GetType() const = 0;
  // Sends a copy of the command; each handler (either may be empty) runs once,
  // posted, when the command was written or acknowledged, or failed.
  virtual void SendCmd(const oxhelper::CCommand& command, SendHandler handler, SendHandler ackHandler) = 0;
  // Whether the carrier may wait for its peer to reconnect.
  virtual bool CanAwaitReconnect() = 0;
  // Whether this side has queued CMD_ENDSESSION.
  virtual bool WasEndSessionSent() const = 0;
};

}  // namespace oxasiolib
