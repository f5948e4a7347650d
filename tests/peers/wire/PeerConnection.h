#pragma once
// One TCP connection of a test peer, on the peer's own I/O service (never the
// device's): it reads what the device sends, cuts it into frames with
// oxtest::FrameReader and records every frame in the peers' FrameLog; it
// keeps the raw bytes too. The test sends frames (written by the kit's own
// code) or raw bytes through a send queue, half-closes or closes it, and may
// have it answer every keep-alive beep (type 27) with a beep. A framing error
// is noted and ends the parsing of that connection (the raw bytes go on).
// Opt-in (SetEndWithTheDevice): when the device ends its stream, the
// connection half-closes its own side once its queue is written, as a server
// does; by default it stays open for what the test still sends.
//
// Opt-in V2 numbering (SetNumbering): the connection numbers the commands it
// sends with SendNumbered, takes the device's numbered frames in order (the
// last in-order number received), acknowledges it in every V2 frame it sends
// and, once more than `ackAfter` received commands wait for it, at once with
// a CMD_ACK (no timer). A reconnect continues the numbers of the connection it
// replaces (ContinueNumberingFrom). Both ends of CMD_RECONNECT_TO_SESSION are
// written here with the kit's own bodies.
//
// Back-pressure, as a relay has it (ReadOnlyAsFastAs): the connection reads
// no further while another connection's send queue holds more than a bound,
// and reads again once that queue has drained to half of it, so that what a
// relay holds for a slow side stays bounded (TCP holds the fast side back).
//
// Back-pressure from its consumer (ReadWithin): the connection reads no
// further while its consumer holds more than an intake bound of what it
// read and has not taken out, and reads again once the consumer's take has
// brought that down (IntakeBound.h), so that what waits between the socket
// and a slow consumer stays bounded.
//
// The raw bytes received are kept while the log keeps every record; with a
// bounded log (FrameLog::KeepAtMost, a program that runs long) they are not.
//
// PeerService is the peer's I/O service and the thread that runs it.

#include "support/FrameReader.h"
#include "tests/peers/wire/FrameLog.h"
#include "tests/peers/wire/IntakeBound.h"
#include "tests/peers/wire/WireFrames.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace oxtest::peers {

class PeerService {
 public:
  PeerService();
  PeerService(const PeerService&) = delete;
  PeerService& operator=(const PeerService&) = delete;
  // Stops the service and joins its thread.
  ~PeerService();
  boost::asio::io_context& Io() { return io_; }
  void Stop();

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread thread_;
};

class PeerConnection : public std::enable_shared_from_this<PeerConnection> {
 public:
  PeerConnection(boost::asio::ip::tcp::socket socket, std::uint64_t id, std::shared_ptr<FrameLog> log);
  PeerConnection(const PeerConnection&) = delete;
  PeerConnection& operator=(const PeerConnection&) = delete;

  // Starts reading (a peer that never reads lets the device's writes stall).
  void Start();
  // Called on the peer's service thread with every frame received, after it
  // was recorded; set it before Start. The record is the handler's: it may
  // take the body (a relay passes it on without a copy).
  using FrameHandler = std::function<void(FrameRecord&)>;
  void SetFrameHandler(FrameHandler handler) { frameHandler_ = std::move(handler); }
  // Called once on the peer's service thread when the device closes its side
  // or the connection fails; set it before Start.
  void SetCloseHandler(std::function<void()> handler) { closeHandler_ = std::move(handler); }
  // The body is the frame's (a body moved in is not copied on the way to the socket).
  void SendV1(std::uint8_t type, std::vector<std::uint8_t> body = {});
  // Asked first with each V1 frame to send (any thread): when it answers
  // true it took the frame to another path, and the frame neither goes on
  // this connection nor is recorded. Empty: everything goes here.
  using SendDivert = std::function<bool(std::uint8_t type, const std::vector<std::uint8_t>& body)>;
  void SetSendDivert(SendDivert divert);
  void SendV2(std::uint16_t type, const std::vector<std::uint8_t>& body = {}, std::uint32_t commandNumber = 0,
              std::uint32_t ackNumber = 0, std::uint32_t flags = kWireFlagAcknowledges);
  // Bytes as they are (garbage, a partial frame ...); noted, not recorded as frames.
  void SendRaw(const std::vector<std::uint8_t>& bytes);
  void SetAnswerBeeps(bool answer) { answerBeeps_ = answer; }
  void SetEndWithTheDevice(bool end) { endWithTheDevice_ = end; }
  void SetNumbering(bool on, std::uint32_t ackAfter = 10);
  // Takes over the numbers of a connection this one replaces (before anything is sent or read).
  void ContinueNumberingFrom(const PeerConnection& previous);
  // A numbered V2 frame carrying the current acknowledgement.
  void SendNumbered(std::uint16_t type, std::vector<std::uint8_t> body = {});
  // CMD_RECONNECT_TO_SESSION (unnumbered, with the current acknowledgement) and its answer.
  void SendReconnectToSession(std::uint32_t sessionId, std::uint16_t key);
  void SendReconnectAnswer(std::uint16_t result);
  // CMD_IDENTIFY with the kit's own record: a V1 peer sends a V1 frame
  // without flag 0x4, a V2 peer a V2 frame with it.
  void SendIdentify(WireIdentify identify, bool v2);
  // The last reconnect identifier the device handed out with CMD_SESSIONID.
  std::optional<WireSessionId> SessionIdReceived() const;
  std::uint32_t LastNumberReceived() const { return lastReceived_.load(); }
  std::uint32_t LastNumberSent() const { return lastSent_.load(); }
  // Half-closes the sending side once the queue was written.
  void Shutdown();
  void Close();

  std::uint64_t Id() const { return id_; }
  // The device closed its side (end of stream) or the connection failed.
  bool DeviceClosed() const { return deviceClosed_.load(); }
  std::vector<std::uint8_t> ReceivedBytes() const;
  boost::asio::ip::tcp::endpoint RemoteEndpoint() const { return remote_; }

  // Bytes handed to the connection to send and not yet written (any thread).
  std::size_t QueuedBytes() const { return queued_.load(); }
  // From the next read on (any thread): before each read, while
  // `downstream` holds more than `bound` bytes to send, this connection
  // waits; it reads again once they have drained to half the bound, or the
  // downstream connection has ended.
  void ReadOnlyAsFastAs(const std::shared_ptr<PeerConnection>& downstream, std::size_t bound);
  // Reads paused so far for a downstream queue (any thread).
  std::uint64_t ReadPauses() const { return pauses_.load(); }
  // From the next read on (any thread): before each read, while the
  // consumer holds more than the intake's bound, this connection waits; the
  // consumer's take that brings it down resumes it. The consumer must take
  // what it holds out (a consumer that keeps all it read stops the reads
  // for good); the frames it does not count are not bounded by it.
  void ReadWithin(std::shared_ptr<IntakeBound> intake);

 private:
  // A frame to send: its header, and its body as it travels, written after
  // it in the same gathered write (raw bytes: no header).
  struct OutFrame {
    std::array<std::uint8_t, kWireHeaderV2Size> head{};
    std::size_t headSize = 0;
    std::vector<std::uint8_t> body;
    std::size_t Size() const { return headSize + body.size(); }
  };

  void ReadNext();
  // The next read unless a bound holds it (it is resumed then).
  void ContinueReading();
  // The `size` bytes read at `data`, the room the reader gave for the read.
  void Parse(const std::uint8_t* data, std::size_t size);
  // Any thread: posted to the service's thread.
  void Queue(OutFrame frame);
  // On the service's thread.
  void Push(OutFrame frame);
  // The frames, recorded in the log (any thread).
  OutFrame FrameV1(std::uint8_t type, std::vector<std::uint8_t> body);
  OutFrame FrameV2(std::uint16_t type, std::vector<std::uint8_t> body, std::uint32_t commandNumber,
                   std::uint32_t ackNumber, std::uint32_t flags);
  // Whether a divert took the frame.
  bool Diverted(std::uint8_t type, const std::vector<std::uint8_t>& body);
  // On the service's thread: a V2 frame with the current acknowledgement.
  void SendWithAck(std::uint16_t type, std::vector<std::uint8_t> body, bool numbered);
  void WriteNext();
  // True when the read waits for the downstream queue (it is resumed then).
  bool HoldForDownstream();
  // True when the read waits for the consumer's take (it is resumed then).
  bool HoldForIntake();
  // Calls `resume` once the queue holds at most `level` bytes or the
  // connection has ended; false (nothing kept) when that is already so.
  bool ResumeWhenDrainedTo(std::size_t level, std::function<void()> resume);
  // Calls the resumptions whose level the queue has reached (all once ended).
  void Drained();
  void Ended();

  boost::asio::ip::tcp::socket socket_;
  const std::uint64_t id_;
  const std::shared_ptr<FrameLog> log_;
  boost::asio::ip::tcp::endpoint remote_;
  std::atomic<bool> answerBeeps_{false};
  std::atomic<bool> endWithTheDevice_{false};
  FrameHandler frameHandler_;
  std::function<void()> closeHandler_;
  // Numbering; changed on the service's thread only.
  std::atomic<bool> numbering_{false};
  std::atomic<std::uint32_t> ackAfter_{10};
  std::atomic<std::uint32_t> lastReceived_{0};
  std::atomic<std::uint32_t> lastSent_{0};
  std::uint32_t lastAckSent_ = 0;
  std::atomic<bool> deviceClosed_{false};
  // On the service's thread.
  FrameReader reader_;
  bool parsing_ = true;
  std::deque<OutFrame> sendQueue_;
  bool writing_ = false;
  bool shutdownPending_ = false;

  std::atomic<std::size_t> queued_{0};
  std::atomic<std::uint64_t> pauses_{0};
  std::mutex drainMutex_;
  bool ended_ = false;  // under drainMutex_
  std::vector<std::pair<std::size_t, std::function<void()>>> resumptions_;  // under drainMutex_
  std::weak_ptr<PeerConnection> downstream_;  // under drainMutex_
  std::size_t downstreamBound_ = 0;           // under drainMutex_
  std::shared_ptr<IntakeBound> intake_;       // under drainMutex_

  mutable std::mutex receivedMutex_;
  std::mutex divertMutex_;
  SendDivert divert_;
  std::vector<std::uint8_t> received_;
  std::optional<WireSessionId> sessionId_;
};

}  // namespace oxtest::peers
