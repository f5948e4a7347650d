/*
 * Runs a test connection on one service thread: reads are parsed, logged, handed to the handler
 * and answered, and sends pass through one queue. A read ends by asking the two holds whether the
 * next may start; if not, a stored callback posts the question again later. Senders on other
 * threads count their bytes in queued_ at once and post the rest, so the queue, the parser and the
 * acknowledgement state need no lock. WriteNext keeps one write in flight and calls Drained after
 * it, which wakes the connections waiting for this queue.
 */
#include "tests/peers/wire/PeerConnection.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <sstream>
#include <utility>
#include <vector>

namespace oxtest::peers {
namespace {
constexpr std::uint16_t kPeerBeepType = 27;  // CMD_KEEPALIVEBEEP
constexpr std::size_t kPeerReadChunk = 65536;
// What one write takes of the send queue at most: pieces (a frame's header
// and its body are two; the most one system call gathers), and bytes (a
// larger frame goes alone).
constexpr std::size_t kPeerWritePieces = 64;
constexpr std::size_t kPeerWriteBytes = 256 * 1024;
}  // namespace

// The work guard keeps run() from returning while nothing is pending. The thread is the last
// member, so the context and the guard exist before it starts.
PeerService::PeerService() : work_(boost::asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {}

PeerService::~PeerService() { Stop(); }

// May be called twice, as an owner's call and then the destructor do: the second finds nothing to
// join. Not for the service's own thread, which cannot join itself.
void PeerService::Stop() {
  work_.reset();
  io_.stop();
  if (thread_.joinable()) thread_.join();
}

PeerConnection::PeerConnection(boost::asio::ip::tcp::socket socket, std::uint64_t id, std::shared_ptr<FrameLog> log)
    : socket_(std::move(socket)), id_(id), log_(std::move(log)) {
  boost::system::error_code ec;
  // Read once here, so RemoteEndpoint still answers after the socket is closed; on failure it
  // stays a default endpoint.
  remote_ = socket_.remote_endpoint(ec);
  // A peer sends each frame as soon as the test says so, as the device does
  // (small frames in a row would otherwise wait for the other side's delayed
  // acknowledgement).
  socket_.set_option(boost::asio::ip::tcp::no_delay(true), ec);
}

// Needs a connection already owned by a shared_ptr. Posted because the frame reader belongs to the
// service's thread.
void PeerConnection::Start() {
  boost::asio::post(socket_.get_executor(), [self = shared_from_this()] { self->ReadNext(); });
}

void PeerConnection::ReadNext() {
  // Read into the frame reader itself: the bytes are not copied to it.
  std::uint8_t* room = reader_.Prepare(kPeerReadChunk);
  socket_.async_read_some(boost::asio::buffer(room, kPeerReadChunk),
                          [self = shared_from_this(), room](const boost::system::error_code& ec, std::size_t n) {
                            if (n > 0) self->Parse(room, n);
                            // Any read error ends up here, also the aborted read after a local
                            // Close().
                            if (ec) {
                              self->deviceClosed_ = true;
                              self->Ended();
                              std::ostringstream line;
                              line << "[" << self->id_ << "] closed by the device: " << ec.message();
                              self->log_->Note(line.str());
                              // Emptied before the call, so it runs once and what it captured is
                              // let go afterwards.
                              if (self->closeHandler_) std::exchange(self->closeHandler_, nullptr)();
                              // Only an orderly end of stream is answered with a half-close; a
                              // reset or an aborted read is not.
                              if (ec == boost::asio::error::eof && self->endWithTheDevice_) self->Shutdown();
                              return;
                            }
                            self->ContinueReading();
                          });
}

void PeerConnection::ContinueReading() {
  // At most one of the holds keeps a resumption: the resumed read asks both again.
  if (HoldForDownstream() || HoldForIntake()) return;
  ReadNext();
}

void PeerConnection::ReadWithin(std::shared_ptr<IntakeBound> intake) {
  std::lock_guard lock(drainMutex_);
  intake_ = std::move(intake);
}

// The pointer is copied out so that the intake's lock is not taken under drainMutex_. The callback
// holds the connection weakly, as the connection itself owns the intake and a strong reference
// would close a cycle. It runs on the releasing thread, so it posts the read back to the service's
// thread.
bool PeerConnection::HoldForIntake() {
  std::shared_ptr<IntakeBound> intake;
  {
    std::lock_guard lock(drainMutex_);
    intake = intake_;
  }
  if (!intake) return false;
  return !intake->ReadNowOrLater([weak = weak_from_this()] {
    if (const auto self = weak.lock())
      boost::asio::post(self->socket_.get_executor(), [self] { self->ContinueReading(); });
  });
}

void PeerConnection::ReadOnlyAsFastAs(const std::shared_ptr<PeerConnection>& downstream, std::size_t bound) {
  std::lock_guard lock(drainMutex_);
  downstream_ = downstream;
  downstreamBound_ = bound;
}

// With a bound of 1000 the read pauses at 1001 queued bytes and resumes at 500 or fewer. The gap
// avoids a stop and start around one value. A downstream that is gone holds nothing back. Its
// drainMutex_ is taken only after this connection's own was released, so two connections that pace
// each other cannot deadlock.
bool PeerConnection::HoldForDownstream() {
  std::shared_ptr<PeerConnection> downstream;
  std::size_t bound = 0;
  {
    std::lock_guard lock(drainMutex_);
    downstream = downstream_.lock();
    bound = downstreamBound_;
  }
  if (!downstream || downstream->QueuedBytes() <= bound) return false;
  const bool held = downstream->ResumeWhenDrainedTo(bound / 2, [weak = weak_from_this()] {
    if (const auto self = weak.lock())
      boost::asio::post(self->socket_.get_executor(), [self] { self->ContinueReading(); });
  });
  // The queue may have drained or ended since the test above; then nothing was kept, the read goes
  // on and no pause is counted.
  if (held) ++pauses_;
  return held;
}

bool PeerConnection::ResumeWhenDrainedTo(std::size_t level, std::function<void()> resume) {
  std::lock_guard lock(drainMutex_);
  // Tested under the lock that Drained takes after queued_ was lowered: either the lower count is
  // seen here, or Drained finds the resumption stored below.
  if (ended_ || queued_.load() <= level) return false;
  resumptions_.emplace_back(level, std::move(resume));
  return true;
}

// Picks the due resumptions under the lock and calls them after it, so they may use this
// connection again. With 400 bytes queued, a level of 500 is due and one of 300 stays.
void PeerConnection::Drained() {
  std::vector<std::function<void()>> due;
  {
    std::lock_guard lock(drainMutex_);
    const std::size_t queued = queued_.load();
    std::erase_if(resumptions_, [&](auto& resumption) {
      if (!ended_ && queued > resumption.first) return false;
      due.push_back(std::move(resumption.second));
      return true;
    });
  }
  for (const auto& resume : due) resume();
}

// Reached from a failed read, a failed write and Close, possibly more than once. The flag is never
// taken back: those waiting are released now, and later ResumeWhenDrainedTo calls keep nothing, so
// no connection waits for a queue that will not drain.
void PeerConnection::Ended() {
  {
    std::lock_guard lock(drainMutex_);
    ended_ = true;
  }
  Drained();
}

void PeerConnection::Parse(const std::uint8_t* data, std::size_t size) {
  if (log_->KeepsEverything()) {
    std::lock_guard lock(receivedMutex_);
    received_.insert(received_.end(), data, data + size);
  }
  // After a framing error the reader keeps nothing more: the next read
  // takes the same room.
  if (!parsing_) return;
  reader_.Commit(size);
  // One read can bring several frames or a part of one; the part stays in the reader until a later
  // read completes it.
  for (;;) {
    FrameRecord record;
    FrameHeader header;
    const int result = reader_.ParseNextBody(record.body, header);
    if (result == FrameReader::NotEnoughData) return;
    if (result != FrameReader::Ok) {
      parsing_ = false;
      std::ostringstream line;
      line << "[" << id_ << "] framing error " << result << ", parsing stops";
      log_->Note(line.str());
      return;
    }
    record.connection = id_;
    record.direction = FrameDirection::In;
    record.header = header;
    // Both are settled before the record is moved into the log or given to a handler that may
    // change it.
    const bool v2 = record.IsV2();
    const bool beep = header.commandType == kPeerBeepType;
    if (header.commandType == kWireSessionId) {
      // A body that cannot be read leaves the earlier identifier in place. The lock is for
      // SessionIdReceived, which the test calls from its own thread.
      if (const auto id = ReadWireSessionIdBody(record.body)) {
        std::lock_guard lock(receivedMutex_);
        sessionId_ = id;
      }
    }
    // Logged before the handler runs, because the handler may take the body out of the record.
    if (frameHandler_) {
      if (log_->KeepsBodyOf(header.commandType)) {
        log_->Record(record);
      } else {
        // The log keeps the header alone: no copy of the bulk for it.
        FrameRecord logged;
        logged.connection = record.connection;
        logged.direction = record.direction;
        logged.header = record.header;
        log_->Record(std::move(logged));
      }
      frameHandler_(record);
    } else {
      log_->Record(std::move(record));
    }
    // Only the next number in order counts: after 5, a 6 is taken, but an 8 then leaves the last
    // number at 6.
    if (v2 && numbering_.load() && (header.flags & kWireFlagNumbered) != 0 &&
        header.commandNumber == lastReceived_.load() + 1) {
      lastReceived_ = header.commandNumber;
      // With ackAfter 10 and nothing acknowledged yet, frames 1 to 10 send nothing and the 11th
      // sends the acknowledgement. SendWithAck moves lastAckSent_, so an answer sent through it
      // restarts the count.
      if (lastReceived_.load() - lastAckSent_ > ackAfter_.load()) SendWithAck(kWireAck, {}, false);
    }
    if (beep && answerBeeps_.load()) {
      // The answer takes the form of the beep: numbered or plain V2, or V1, and only the V1 one
      // can be diverted.
      if (v2 && numbering_.load()) {
        SendWithAck(kPeerBeepType, {}, true);
      } else if (v2) {
        SendV2(kPeerBeepType);
      } else {
        SendV1(kPeerBeepType);
      }
    }
  }
}

void PeerConnection::SetSendDivert(SendDivert divert) {
  std::lock_guard lock(divertMutex_);
  divert_ = std::move(divert);
}

// Works on a copy outside the lock, so the divert may send frames or replace itself without
// blocking on divertMutex_.
bool PeerConnection::Diverted(std::uint8_t type, const std::vector<std::uint8_t>& body) {
  SendDivert divert;
  {
    std::lock_guard lock(divertMutex_);
    divert = divert_;
  }
  return divert && divert(type, body);
}

// The record takes the body before WireRotateBody works on it and before it is moved into the
// frame. A frame is logged when it is built, so one in the log may still be waiting in the queue.
PeerConnection::OutFrame PeerConnection::FrameV1(std::uint8_t type, std::vector<std::uint8_t> body) {
  FrameRecord record;
  record.connection = id_;
  record.direction = FrameDirection::Out;
  record.header.magic = 0x2417;
  record.header.commandType = type;
  record.header.length = static_cast<std::uint32_t>(body.size());
  if (log_->KeepsBodyOf(type)) record.body = body;
  log_->Record(std::move(record));
  OutFrame frame;
  frame.headSize = WireHeaderV1(frame.head.data(), type, body.size());
  WireRotateBody(type, body);
  frame.body = std::move(body);
  return frame;
}

PeerConnection::OutFrame PeerConnection::FrameV2(std::uint16_t type, std::vector<std::uint8_t> body,
                                                 std::uint32_t commandNumber, std::uint32_t ackNumber,
                                                 std::uint32_t flags) {
  FrameRecord record;
  record.connection = id_;
  record.direction = FrameDirection::Out;
  record.header = {0x3011, type, static_cast<std::uint32_t>(body.size()), commandNumber, ackNumber, flags, 24};
  if (log_->KeepsBodyOf(type)) record.body = body;
  log_->Record(std::move(record));
  OutFrame frame;
  frame.headSize = WireHeaderV2(frame.head.data(), type, body.size(), commandNumber, ackNumber, flags);
  WireRotateBody(type, body);
  frame.body = std::move(body);
  return frame;
}

void PeerConnection::SendV1(std::uint8_t type, std::vector<std::uint8_t> body) {
  if (Diverted(type, body)) return;
  Queue(FrameV1(type, std::move(body)));
}

// Sends the numbers as the caller gives them: neither lastSent_ nor lastAckSent_ changes, and no
// divert is asked.
void PeerConnection::SendV2(std::uint16_t type, const std::vector<std::uint8_t>& body, std::uint32_t commandNumber,
                            std::uint32_t ackNumber, std::uint32_t flags) {
  Queue(FrameV2(type, body, commandNumber, ackNumber, flags));
}

void PeerConnection::SetNumbering(bool on, std::uint32_t ackAfter) {
  // Set before numbering_, so the service's thread never sees numbering switched on with the old
  // threshold.
  ackAfter_ = ackAfter;
  numbering_ = on;
}

// lastAckSent_ is not taken over; the first SendWithAck here, such as the reconnect request or its
// answer, sets it.
void PeerConnection::ContinueNumberingFrom(const PeerConnection& previous) {
  lastReceived_ = previous.lastReceived_.load();
  lastSent_ = previous.lastSent_.load();
  numbering_ = previous.numbering_.load();
  ackAfter_ = previous.ackAfter_.load();
}

// After receiving 12 and sending 7, a numbered frame carries number 8 and acknowledges 12; an
// unnumbered one carries 0 and leaves lastSent_ alone. The number is drawn and the frame pushed in
// one step on the service's thread, so frames leave in the order of their numbers.
void PeerConnection::SendWithAck(std::uint16_t type, std::vector<std::uint8_t> body, bool numbered) {
  lastAckSent_ = lastReceived_.load();
  std::uint32_t number = 0;
  if (numbered) {
    number = lastSent_.load() + 1;
    lastSent_ = number;
  }
  // On the service's thread already: what was posted before ran before it.
  Push(FrameV2(type, std::move(body), number, lastAckSent_,
               (numbered ? kWireFlagNumbered : 0) | kWireFlagAcknowledges));
}

void PeerConnection::SendNumbered(std::uint16_t type, std::vector<std::uint8_t> body) {
  // Counted as queued from here: a relay that asks right after sees it.
  const std::size_t size = body.size();
  queued_ += size;
  boost::asio::post(socket_.get_executor(), [self = shared_from_this(), type, body = std::move(body), size]() mutable {
    self->SendWithAck(type, std::move(body), true);
    // Taken off only after Push has counted the whole frame; the other way round, QueuedBytes
    // would dip for a moment and could let a paused relay read on.
    self->queued_ -= size;
  });
}

void PeerConnection::SendReconnectToSession(std::uint32_t sessionId, std::uint16_t key) {
  boost::asio::post(socket_.get_executor(), [self = shared_from_this(), sessionId, key] {
    self->SendWithAck(kWireReconnectToSession, WireReconnectToSessionBody(sessionId, key), false);
  });
}

void PeerConnection::SendReconnectAnswer(std::uint16_t result) {
  boost::asio::post(socket_.get_executor(), [self = shared_from_this(), result] {
    self->SendWithAck(kWireReconnectAnswer, WireReconnectAnswerBody(result), false);
  });
}

// With headSize 0 only the body is written, without WireRotateBody. It shares the queue with the
// frames, so it keeps its place among them.
void PeerConnection::SendRaw(const std::vector<std::uint8_t>& bytes) {
  std::ostringstream line;
  line << "[" << id_ << "] -> raw " << WireHex(bytes);
  log_->Note(line.str());
  OutFrame frame;
  frame.body = bytes;
  Queue(std::move(frame));
}

// Counted on the calling thread, before the post, so QueuedBytes includes the frame as soon as the
// send returns.
void PeerConnection::Queue(OutFrame frame) {
  queued_ += frame.Size();
  boost::asio::post(socket_.get_executor(), [self = shared_from_this(), frame = std::move(frame)]() mutable {
    self->sendQueue_.push_back(std::move(frame));
    if (!self->writing_) self->WriteNext();
  });
}

void PeerConnection::Push(OutFrame frame) {
  queued_ += frame.Size();
  sendQueue_.push_back(std::move(frame));
  if (!writing_) WriteNext();
}

// Called when no write is in flight: by a sender that finds writing_ false, or by the completion
// of the last write. writing_ stays true from one write to the next until the queue is empty.
void PeerConnection::WriteNext() {
  if (sendQueue_.empty()) {
    writing_ = false;
    // Looked at only with an empty queue, so what was queued goes out before the half-close.
    if (shutdownPending_) {
      shutdownPending_ = false;
      boost::system::error_code ignored;
      socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
    }
    return;
  }
  writing_ = true;
  // The frames queued so far go out in one write (up to a bound): a relay
  // of small frames makes no system call per frame, and a frame's body is
  // written from where it lies, after its header.
  std::vector<boost::asio::const_buffer> buffers;
  std::size_t bytes = 0;
  std::size_t frames = 0;
  for (const OutFrame& frame : sendQueue_) {
    const std::size_t pieces = (frame.headSize != 0 ? 1 : 0) + (frame.body.empty() ? 0 : 1);
    // The first frame is always taken, so one of 300 KiB goes alone instead of never. Frames of
    // 200 and 100 KiB need two writes, and at most 32 frames with header and body fit in one.
    if (frames != 0 && (buffers.size() + pieces > kPeerWritePieces || bytes + frame.Size() > kPeerWriteBytes)) break;
    if (frame.headSize != 0) buffers.push_back(boost::asio::buffer(frame.head.data(), frame.headSize));
    if (!frame.body.empty()) buffers.push_back(boost::asio::buffer(frame.body));
    bytes += frame.Size();
    ++frames;
  }
  // The queue's frames stay where they are until written (a deque keeps its
  // elements in place while it grows at the back).
  boost::asio::async_write(socket_, buffers,
                           [self = shared_from_this(), frames, bytes](const boost::system::error_code& ec, std::size_t) {
                             self->queued_ -= bytes;
                             // Erases just the frames of this write; those pushed meanwhile stay
                             // behind them.
                             self->sendQueue_.erase(self->sendQueue_.begin(),
                                                    self->sendQueue_.begin() + static_cast<std::ptrdiff_t>(frames));
                             if (ec) {
                               self->log_->Note("[" + std::to_string(self->id_) + "] write failed: " + ec.message());
                               // The frames dropped here will not be written, so their bytes leave
                               // the count too.
                               for (const auto& dropped : self->sendQueue_) self->queued_ -= dropped.Size();
                               self->sendQueue_.clear();
                               self->Ended();
                             }
                             self->Drained();
                             self->WriteNext();
                           });
}

// If idle, WriteNext finds the queue empty and half-closes at once; otherwise the write in flight
// gets there when the queue runs out.
void PeerConnection::Shutdown() {
  boost::asio::post(socket_.get_executor(), [self = shared_from_this()] {
    self->shutdownPending_ = true;
    if (!self->writing_) self->WriteNext();
  });
}

void PeerConnection::Close() {
  boost::asio::post(socket_.get_executor(), [self = shared_from_this()] {
    boost::system::error_code ignored;
    self->socket_.close(ignored);
    // Needed here because a paused or never started connection has no pending read whose failure
    // would report the end.
    self->Ended();
  });
}

std::vector<std::uint8_t> PeerConnection::ReceivedBytes() const {
  std::lock_guard lock(receivedMutex_);
  return received_;
}

// `identify` is a copy, so the caller's flags stay as they were. The bit is forced to match v2
// whatever was passed: flags 0x5 go out as 0x1 on V1, and 0x1 as 0x5 on V2.
void PeerConnection::SendIdentify(WireIdentify identify, bool v2) {
  if (v2) {
    identify.flags |= kWireIdentifyFlagV2;
    SendV2(kWireIdentify, WireIdentifyBody(identify));
  } else {
    identify.flags &= ~kWireIdentifyFlagV2;
    SendV1(static_cast<std::uint8_t>(kWireIdentify), WireIdentifyBody(identify));
  }
}

// Empty until a readable identifier has arrived; a later one replaces it.
std::optional<WireSessionId> PeerConnection::SessionIdReceived() const {
  std::lock_guard lock(receivedMutex_);
  return sessionId_;
}

}  // namespace oxtest::peers
