#pragma once
// The process connector whose peer lives in the same process: commands pass
// through queues, never serialised. Each end keeps its own receive queue; a
// send copies the command into the peer's queue and posts one data event to
// the peer's event function on the sender's strand, so all data events towards
// one connector pass through one strand (its peer's).
//
// The peer link and the event function are guarded by the connector's link
// mutex. A sender copies the peer's event function under the peer's link
// mutex, after it has released its own, and posts the copy: closing one end
// while the other sends from another thread never touches a function or a link
// that is being changed.

#include <deque>
#include <memory>
#include <mutex>

#include "ipc/CProcessConnector.h"

namespace oxhelper {

class CIntraProcessConnectorServer;

class CIntraProcessConnector final : public CProcessConnector {
 public:
  // A new connector on the shared I/O service, not linked to a peer yet.
  static std::shared_ptr<CIntraProcessConnector> Create(EventFunction eventFunction);
  // The same on a given I/O service (tests and tools).
  static std::shared_ptr<CIntraProcessConnector> Create(EventFunction eventFunction,
                                                        boost::asio::io_context& service);

  // Copies the command into the peer's queue, counts its serialized size as
  // sent and posts one EventFuncError_DataAvailable to the peer. False, with
  // nothing queued or counted, when the peer no longer exists.
  bool Send(const BCommand& command) override;
  std::shared_ptr<BCommand> ReceiveCommand() override;
  // Tells the peer (dispatched on this connector's strand) and this connector
  // (posted) that the connection has closed; keeps the link and the function.
  void Stop() override;
  void CloseConnection(int reason) override;
  int GetConnectionType() const override { return kConnectionTypeIntraProcess; }
  // The peer's strand; empty once the peer is gone.
  std::optional<Strand> GetStrand() const override;

 private:
  friend class CIntraProcessConnectorServer;

  CIntraProcessConnector(EventFunction eventFunction, boost::asio::io_context& service);
  std::shared_ptr<CIntraProcessConnector> GetPeer() const;
  void SetPeer(const std::shared_ptr<CIntraProcessConnector>& peer);

  std::mutex m_queueMutex;
  std::deque<std::shared_ptr<BCommand>> m_queue;
  // Guarded by m_linkMutex.
  std::weak_ptr<CIntraProcessConnector> m_peer;
  Strand m_strand;
};

}  // namespace oxhelper
