#pragma once
// The process connector of the command channel over a TCP connection on the
// local host: the client end (StartClient) or an end the accept server
// accepted. Commands travel framed (IpcStructParser): each Send writes one
// buffer of header and command, one write at a time and in the order of the
// Send calls; received bytes are framed when the owner calls ReceiveCommand.
//
// The socket is touched only on the connector's strand: reads and writes
// complete there, and Stop, CloseConnection and the write queue are posted to
// it. A read is issued again only when the owner has taken every complete
// command of the bytes received so far (ReceiveCommand reported that it needs
// more), so a peer that sends faster than the owner takes is held back by
// TCP, and the buffered bytes never pass one frame (at most
// BCommandParser::kMaxCommandSize of payload) plus one read.
//
// The bytes waiting to be written are capped (kMaxQueuedWriteBytes): past it
// the connection ends with EventFuncError_ReadFailed.
//
// Events: EventFuncError_DataAvailable once connected (client side) and after
// every read; a failure or end once, through CloseConnection, which then
// clears the event function (a failed connect reports its reason itself).
// During the start-up phase the errors of IsRetryableError report
// EventFuncError_ConnectionBroken.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "core/commands/StreamDataBase.h"
#include "ipc/CProcessConnector.h"
#include "ipc/IpcStructParser.h"

namespace oxhelper {

class CTcpProcessConnector final : public CProcessConnector {
 public:
  static constexpr std::size_t kReadSize = 65536;
  // The most bytes that wait to be written: a peer that does not read ends
  // its connection here rather than hold the sender's memory.
  static constexpr std::size_t kMaxQueuedWriteBytes = 64u * 1024u * 1024u;

  // A connector on the shared I/O service; the socket is not open yet.
  static std::shared_ptr<CTcpProcessConnector> Create(EventFunction eventFunction);
  // The same on a given I/O service.
  static std::shared_ptr<CTcpProcessConnector> Create(EventFunction eventFunction, boost::asio::io_context& service);
  ~CTcpProcessConnector() override;

  // Connects to the address and port. `tcpConfirmed`: the hub has answered
  // this client over local TCP before (a refused connection then counts as
  // retryable). False, with the failure logged and no event, when the
  // connect could not be started.
  bool StartClient(std::uint16_t port, bool tcpConfirmed, const boost::asio::ip::address& address);
  // Issues the next read (the accept server calls it once it has accepted).
  void StartRead();

  // Always true; a failure to write shows later as an event.
  bool Send(const BCommand& command) override;
  // The next complete command; empty when more bytes are needed, or when the
  // bytes are no frame (the connection then ends with EventFuncError_ReadFailed).
  std::shared_ptr<BCommand> ReceiveCommand() override;
  // Shuts down the sending direction; the peer's end of stream follows.
  void Stop() override;
  void CloseConnection(int reason) override;
  int GetConnectionType() const override { return kConnectionTypeTcp; }
  std::optional<Strand> GetStrand() const override { return m_strand; }
  // Connection aborted, reset or shut down; refused only when TCP-confirmed.
  bool IsRetryableError(int systemError) const override;

  bool IsTcpConfirmed() const { return m_tcpConfirmed.load(); }
  // The socket the accept server accepts into.
  boost::asio::ip::tcp::socket& GetSocket() { return m_socket; }
  // The bytes received and not yet framed.
  std::uint64_t GetBufferedSize() const { return m_received.GetPendingSize(); }

 private:
  using Buffer = std::shared_ptr<std::vector<std::uint8_t>>;

  CTcpProcessConnector(EventFunction eventFunction, boost::asio::io_context& service);
  std::shared_ptr<CTcpProcessConnector> Self();

  void HandleConnect(const boost::system::error_code& error);
  void DoRead();
  void HandleRead(const boost::system::error_code& error, std::size_t transferred);
  // The owner needs more bytes: a paused read starts again.
  void ResumeReading();
  void QueueWrite(Buffer buffer);
  void WriteFirst();
  void HandleWrite(const boost::system::error_code& error, std::size_t transferred, const Buffer& written);
  void DoStop();
  void DoCloseConnection(int reason);
  // The error value IsRetryableError judges (a system error's), or -1.
  static int SystemErrorValue(const boost::system::error_code& error);

  boost::asio::ip::tcp::socket m_socket;
  std::array<std::uint8_t, kReadSize> m_readBuffer{};
  std::deque<Buffer> m_writeQueue;  // on the strand only
  std::size_t m_queuedWriteBytes = 0;  // on the strand only
  bool m_writing = false;              // on the strand only
  StreamDataBase m_received;
  std::atomic<bool> m_tcpConfirmed{false};
  Strand m_strand;

  std::mutex m_parserMutex;
  IpcStructParser m_parser;
  // The owner's last ReceiveCommand found no complete command.
  std::atomic<bool> m_needMore{false};
  // No read is outstanding: the bytes of the last one are not all taken.
  std::atomic<bool> m_readPaused{false};
};

}  // namespace oxhelper
