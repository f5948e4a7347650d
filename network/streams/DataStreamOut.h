#pragma once
// One data stream that this side registered, as the sending side keeps it.
// QueueCommand takes a command of the stream: it is serialised into the
// stream's compressor (an attached command of a double-layered stream into the
// plain attached buffer), cut into numbered data-stream packets (carrier
// command 107, or 118 for a double-layered stream) that the receiving side
// reads (see StreamManagerIncoming), enciphered with the session key's sending
// direction, and queued for the session's send loop, which takes them with
// GetNextPacket. A command sent with parameter 241 is answered to the local
// requester once its last packet has been handed to a carrier.
//
// The stream's own work runs through its work queue (Post) on its strand;
// the send loop takes packets from any thread. The stream's guard (the
// description's m_mutex) protects the counters and the compressors; the queue
// of packets made has a lock of its own (m_queueMutex, taken inside the guard
// where both are needed), so that the send loop takes a plain stream's
// packets queued before while a producer makes the next command's packets
// under the guard (a chunk of a file: a millisecond or two). A producer
// queues all of a command's packets at once. A bucket stream's send side
// reads its store and flow control, and takes the guard as well. The
// subscriber set has its own mutex; no callback runs under any of them.

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/commands/DataStream.h"
#include "core/commands/StreamData.h"
#include "encryption/crypto/CAESEncryption.h"
#include "network/session/SessionByteBudget.h"
#include "network/streams/DataStreamFlag.h"
#include "network/streams/GetOutgoingPacketResult.h"
#include "network/streams/SendAcknowledgeTask.h"

namespace oxnetwork {

class DataStreamOut : public oxhelper::DataStream, public std::enable_shared_from_this<DataStreamOut> {
 public:
  using GetOutgoingPacketResult = StreamManagerInternals::GetOutgoingPacketResult;
  using SendAcknowledgeTask = StreamManagerInternals::SendAcknowledgeTask;
  using Work = std::function<void()>;

  static constexpr std::uint16_t kCmdDataStream = 107;
  static constexpr std::uint16_t kCmdDataStreamDoubleLayered = 118;
  // The meeting edition for this platform, whose VoIP streams (25, 26) go unenciphered.
  static constexpr std::uint32_t kMeetingEdition = 28;
  static constexpr std::uint8_t kMetaCarrierFlags = 8;

  // `sessionKey` the 48-byte key block (its sending direction); `compression`
  // 1 to 8 (another value makes a stream that sends nothing, logged);
  // `adaptive` the compression option.
  DataStreamOut(boost::asio::io_context& io, const std::vector<std::uint8_t>& sessionKey, std::uint32_t compression,
                bool adaptive, bool flag103, std::uint32_t requesterProcessTypes, bool doubleLayered);
  DataStreamOut(const DataStreamOut&) = delete;
  DataStreamOut& operator=(const DataStreamOut&) = delete;
  ~DataStreamOut() override;

  // Cuts one command into packets of at most `maxPacketSize` bytes and queues
  // them. Nothing once CloseWhenAllDataSent was called.
  void QueueCommand(const std::shared_ptr<oxhelper::BCommand>& command, std::uint32_t maxPacketSize);
  // Runs the callback once every queued packet has been sent (at once when none is queued).
  void CloseWhenAllDataSent(std::function<void()> callback);
  // A new compression: later commands use a new compressor, announced to the
  // receiver by a meta packet carrying `metaCommand`. Nothing for a stream of
  // compression 1 or when the compression does not change.
  void ChangeCompression(std::uint32_t compression, const oxhelper::BCommand& metaCommand);

  void AddSubscriber(const oxhelper::ParticipantIdentifier& participant);
  void RemoveSubscriber(const oxhelper::ParticipantIdentifier& participant);
  // Replaces the whole subscriber set (the participant manager's view).
  void ReplaceSubscribers(const std::set<oxhelper::ParticipantIdentifier>& subscribers);
  bool HasReceivers() const;

  // The local process types that asked for the stream (the registration's
  // parameter 243): answers and reports go to them, and closing by mask reads them.
  std::uint32_t GetRequesterProcessTypes() const { return m_requesterProcessTypes.load(); }
  void SetRequesterProcessTypes(std::uint32_t processTypes) { m_requesterProcessTypes.store(processTypes); }

  // Puts the work at the front or the back of the stream's work queue, run on
  // its strand. Throws std::bad_weak_ptr unless the stream is held by a shared pointer.
  void Post(Work work, bool atFront = false);

  // ---- for the send loop ---------------------------------------------------
  // Moves the next packet into `result`; false when none is queued.
  virtual bool GetNextPacket(GetOutgoingPacketResult& result);
  virtual bool IsQueueEmpty();
  // Always for this stream; a bucket stream only with receivers.
  virtual bool IsReadyToSend();
  virtual std::uint32_t GetHeaderSize() const;
  // Bytes waiting in the main and attached buffers, and in the attached one alone.
  virtual std::uint64_t GetPendingBytes();
  std::uint64_t GetAttachedPendingBytes();
  const std::shared_ptr<oxhelper::IStreamData>& GetAttachedBuffer() const { return m_attached; }
  std::uint64_t GetQueuedBytes();
  // Brings what the session's budget holds for this stream's queue up to the
  // queue's size and what the stream keeps besides (KeptBytesLocked; under
  // the queue's lock, and the guard when the stream keeps bytes, so that the
  // stream's changes reach the budget in their order); false when the session
  // is then past its budget.
  bool ChargeQueue(SessionByteBudget& budget);
  // The stream leaves the session: its charge is released, and nothing of it
  // is charged again.
  void ReleaseCharge(SessionByteBudget& budget);

  // The session's table let the stream go (unregistered, closed at once):
  // the send loop takes it up no more.
  void Leave() { m_left = true; }
  bool HasLeft() const { return m_left.load(); }
  bool IsPriorityStream() const { return m_prioritizedCommand && m_priority > 128; }
  bool IsFlag106Waiting() const { return m_cached && m_flag106Latch.load() == 0; }
  void SetFlag106Latch() { m_flag106Latch = 1; }
  // Stamps the time of the last packet (monotonic microseconds).
  void RecordSendTime();
  // When the send loop last activated the stream or took a packet of it
  // (monotonic microseconds); older means next in turn.
  std::uint64_t GetLastServed() const { return m_lastServed.load(); }
  void SetLastServed(std::uint64_t microseconds) { m_lastServed.store(microseconds); }
  std::uint64_t GetLastPacketTime() const { return m_lastPacketTime.load(); }
  std::uint32_t GetPacketCounter();

  // Chains the task's answer behind the packet's send callback.
  static void AddSendCallback(GetOutgoingPacketResult& result, const std::shared_ptr<SendAcknowledgeTask>& task);

 protected:
  // What the stream keeps besides its queue (a bucket stream's store), under
  // the guard; charged with the queue.
  virtual std::uint64_t KeptBytesLocked() { return 0; }
  // True when the stream keeps bytes besides its queue: ChargeQueue then
  // reads them under the guard too.
  virtual bool KeepsBytes() const { return false; }
  // With the guard held: serialises the command into the compressors; false
  // when no packet is to be made of it.
  virtual bool FillStreamData(oxhelper::BCommand& command, std::uint16_t& flags);
  // With the guard held: the next packet of the command, none when nothing
  // waits. Its enciphered part is enciphered at once, or, with `deferred`,
  // left clear and added there for the caller to encipher before the packet
  // goes anywhere (EncipherDeferred).
  std::optional<GetOutgoingPacketResult> MakePacket(bool firstOfCommand, std::uint32_t maxPacketSize,
                                                    std::uint16_t flags,
                                                    const std::shared_ptr<SendAcknowledgeTask>& task,
                                                    std::vector<oxhelper::CAESEncryption::Piece>* deferred = nullptr);
  // With the guard held: enciphers the pieces MakePacket left clear, their
  // key streams computed side by side.
  void EncipherDeferred(const std::vector<oxhelper::CAESEncryption::Piece>& deferred);
  // The buffers the current command was written to (no main buffer: no packet).
  struct Buffers {
    oxhelper::IStreamData* main = nullptr;
    oxhelper::IStreamData* attached = nullptr;
  };
  virtual Buffers CurrentBuffers();
  // The carrier command type of the packets.
  virtual std::uint16_t PacketType() const;
  // Writes the fields between the stream ID and the attached length.
  virtual void WriteExtraHeader(std::uint8_t* header, std::uint32_t counter) const {}
  // After the last packet of a command was made, with its flags.
  virtual void LastPacketMade(std::uint16_t flags) {}
  virtual std::uint16_t AdjustFlags(std::uint16_t flags, bool firstOfCommand, bool last) const;
  // After QueueCommand released the guard: what the stream has to tell outside.
  virtual void AfterQueue() {}

  // Serialises the command (and a double-layered stream's attached command) into the buffers.
  static void WriteCommand(oxhelper::BCommand& command, oxhelper::IStreamData& main, oxhelper::IStreamData* attached);
  // Writes header and payload: the attached part from `attached`, the rest from `main`.
  void EncipherPayload(std::uint8_t* payload, std::uint32_t length, std::uint32_t counter);
  static std::uint64_t NowMicroseconds();
  static bool IsValidCompression(std::uint32_t compression) { return compression >= 1 && compression <= 8; }
  static void Put16(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
  }
  static void Put32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
  }

  oxhelper::CAESEncryption m_cipher;
  bool m_hasKey = false;
  const bool m_adaptive;
  std::atomic<std::uint32_t> m_requesterProcessTypes;
  std::uint32_t m_packetCounter = 0;
  std::shared_ptr<oxhelper::IStreamData> m_compressor;
  std::shared_ptr<oxhelper::IStreamData> m_attached;
  // The queue and its charge, under m_queueMutex (inside the guard where both).
  std::mutex m_queueMutex;
  std::deque<GetOutgoingPacketResult> m_queue;
  std::uint64_t m_queuedBytes = 0;
  // What the session's budget holds for the queue (ChargeQueue).
  std::uint64_t m_queueCharged = 0;
  bool m_chargeReleased = false;
  bool m_closing = false;
  std::atomic<std::uint8_t> m_flag106Latch{0};
  std::atomic<std::uint64_t> m_lastPacketTime{0};
  std::atomic<std::uint64_t> m_lastServed{0};
  std::atomic<bool> m_left{false};

 private:
  void RunWork();

  mutable std::mutex m_subscribersMutex;
  std::set<oxhelper::ParticipantIdentifier> m_subscribers;

  boost::asio::strand<boost::asio::io_context::executor_type> m_strand;
  std::mutex m_workMutex;
  std::deque<Work> m_work;
};

}  // namespace oxnetwork
