#pragma once
// What a server connection of the HTTP tunnel offers its carrier: whether it
// holds a GET that waits for data, and the call that lets it answer that GET
// with what the carrier queued. The carrier finds such a connection through
// its ConnectionContainerHttp.

namespace oxasiolib {

class IHttpGetConnection {
 public:
  virtual ~IHttpGetConnection() = default;
  // A GET waits for data on this connection (any thread).
  virtual bool IsGETRequestWaitingForData() const = 0;
  // Answers the waiting GET with the carrier's queued bytes; continues on
  // the connection's strand. `continued`: an answer already under way takes more.
  virtual void SendWaitingGETData(bool continued) = 0;
};

}  // namespace oxasiolib
