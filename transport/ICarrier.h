#pragma once
// What a connection asks of the carrier above it: the carrier takes the bytes
// the connection read, is told when the connection closed, can be ended, and
// names its remote session and transport type. The carriers implement it; the
// interface grows with them.

#include "transport/buffers/ICmdBuffer.h"

#include <boost/asio/ip/address.hpp>

#include <memory>

namespace oxasiolib {

class IConnection;
class IRemoteSession;

class ICarrier {
 public:
  // Transport types (GetType).
  enum CarrierTransportType : int { Type_Unknown = 0, Type_Tcp = 1, Type_Http = 2, Type_Udp = 3 };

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
};

}  // namespace oxasiolib
