#pragma once
// The receiving half of a session's data streams. The partner registers a
// stream (StreamRegistered); every command it sends on it arrives cut into
// data-stream packets (carrier commands 107, 118, 116 and 119), which this
// half puts in order, deciphers, feeds to the stream's command parser and
// whose completed commands it hands to the delivery target, each with
// parameter 248 (the stream's source participant), 246 (the stream ID) and,
// for bucket packets, the bucket ID as the command's bucket header value.
//
// Everything runs on the half's strand, in the order it was handed in: the
// packets (PostIncomingStreamCommand) and what changes a stream's life
// (registration, subscription, compression, unregistration), so that the
// last packets of a stream, read together with its end, are delivered before
// the end removes it.
//
// Packets wait in a CPacketCache while their stream is unknown (the
// anticipation table), unsubscribed, or ahead of a missing packet. A partner
// controls what waits, so it is bounded: the caches and the parsers' half-read
// commands are charged to the session's byte budget (SessionByteBudget), with
// caps of their own as a second line (kMaxStreamCacheBytes per stream,
// kMaxAnticipatedStreams and kMaxAnticipatedBytes before any registration, a
// bucket ID below kBucketIdLimit); past either the session ends (reason 0)
// and what the half holds is let go. An anticipated stream that is not
// registered within kAnticipationSweepMs to twice that is dropped (the sweep
// runs on the timer seam). Packets of a stream that was unregistered are
// dropped and counted, never anticipated.
//
// Once the session has a stream key a plain packet (0x20) is refused and
// counted, except on the types whose senders leave their payload plain (the
// VoIP types 25 and 26): the packet header travels in the clear, and a relay
// could otherwise write the partner's next packet. A parser that fails
// (inflate error, a command over the parser's limit) is reset and its stream
// drops packets until one restarts the sequence (0x01, 0x04 or 0x08).
//
// Threads: the public calls come from any thread and post to the strand; the
// queries for tests and statistics read a table under its mutex or counters.
// Delivery and the session's end run with no lock held.

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/format.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/commands/CCmdDataStream.h"
#include "core/commands/CCommand.h"
#include "core/commands/DataStream.h"
#include "core/runtime/DeadlineTimer.h"
#include "network/streams/CPacketCache.h"
#include "network/streams/DataStreamFlag.h"
#include "network/streams/DataStreamIn.h"
#include "network/streams/StreamIdRanges.h"

namespace oxnetwork {

class OXSessionInformation;

class StreamManagerIncoming : public std::enable_shared_from_this<StreamManagerIncoming> {
 public:
  using DataStreamIn = StreamManagerInternals::DataStreamIn;
  // Where completed commands go (the stream manager's dispatch).
  using DeliveryTarget = std::function<void(oxhelper::BCommand& command)>;

  // What the half needs beside the session: the timers of the anticipation
  // sweep (the process default when empty) and whether the session has a
  // stream key now (when empty: whether the stream was registered with one).
  struct Environment {
    oxhelper::DeadlineTimerFactory timers;
    std::function<bool()> sessionKeyed;
  };

  static constexpr std::uint64_t kMaxStreamCacheBytes = 16u * 1024u * 1024u;
  static constexpr std::size_t kMaxAnticipatedStreams = 64;
  static constexpr std::uint64_t kMaxAnticipatedBytes = 32u * 1024u * 1024u;
  static constexpr std::uint32_t kBucketIdLimit = 1024;
  static constexpr std::size_t kMaxStreams = 4096;
  static constexpr std::uint32_t kAnticipationSweepMs = 10'000;

  // Carrier command types.
  static constexpr std::uint16_t kCmdDataStream = 107;
  static constexpr std::uint16_t kCmdDataBucketStream = 116;
  static constexpr std::uint16_t kCmdDataStreamDoubleLayered = 118;
  static constexpr std::uint16_t kCmdDataBucketStreamDoubleLayered = 119;

  // Held by shared pointer (posted work keeps the half alive).
  static std::shared_ptr<StreamManagerIncoming> Create(const std::shared_ptr<OXSessionInformation>& session,
                                                       boost::asio::io_context& io, DeliveryTarget target,
                                                       Environment environment = {});
  StreamManagerIncoming(const StreamManagerIncoming&) = delete;
  StreamManagerIncoming& operator=(const StreamManagerIncoming&) = delete;
  ~StreamManagerIncoming();

  // The description of the partner's stream in a registration command
  // (parameter 3 the stream ID, 105 the compression, 103 and 112 flags, the
  // others read by ReadStreamParameters); none, logged, when the compression
  // is not one of 1 to 8.
  static std::optional<oxhelper::DataStream> ReadRegistration(const oxhelper::BCommand& registration);
  static void ReadStreamParameters(const oxhelper::BCommand& registration, oxhelper::DataStream& stream);

  // Each posts to the strand. Registration makes the stream of the
  // description (one that exists already stays, logged) and takes the
  // packets anticipated for it; a subscription releases the waiting packets
  // in order; a new compression gets a new plain parser (nothing for an
  // unknown stream or a compression not of 1 to 8); an unregistration removes
  // the stream after the packets handed in before it.
  void StreamRegistered(const oxhelper::DataStream& description, const std::vector<std::uint8_t>& sessionKey);
  void StreamSubscribed(std::uint32_t streamId, bool subscribed);
  void ChangeStreamCompression(std::uint32_t streamId, std::uint32_t compression);
  void StreamUnregistered(std::uint32_t streamId);
  // Copies the packet onto the strand. Dropped when the session record has gone.
  void PostIncomingStreamCommand(const oxhelper::CCommand& packet);

  // For tests and statistics: the stream (empty when unknown); the streams
  // and bytes waiting for a registration; the packets dropped as late (their
  // stream had ended), as plain on a keyed session, and as never registered
  // (expired from the anticipation table).
  std::shared_ptr<DataStreamIn> FindStream(std::uint32_t streamId) const;
  std::size_t GetAnticipatedStreams() const { return m_anticipatedCount.load(); }
  std::uint64_t GetAnticipatedBytes() const { return m_anticipatedBytes.load(); }
  std::uint64_t GetLatePackets() const { return m_latePackets.load(); }
  std::uint64_t GetRefusedPlainPackets() const { return m_refusedPlainPackets.load(); }
  std::uint64_t GetRefusedMetaPackets() const { return m_refusedMetaPackets.load(); }
  std::uint64_t GetExpiredPackets() const { return m_expiredPackets.load(); }

 private:
  StreamManagerIncoming(const std::shared_ptr<OXSessionInformation>& session, boost::asio::io_context& io,
                        DeliveryTarget target, Environment environment);

  enum class CapResult { kKept, kStream, kAnticipation };
  // The packets of one stream not registered yet, and the sweep they came in.
  struct Anticipated {
    CPacketCache cache;
    std::uint64_t sweep = 0;
  };

  // What was handed in, in its order: a packet or a change of a stream's life.
  struct Inbound {
    std::optional<oxhelper::CCommand> packet;
    std::function<void(StreamManagerIncoming&)> work;
    // The packet's payload was deciphered with the others of its batch.
    bool deciphered = false;
  };
  // Runs `work` on the strand with the half held, unless the session record has gone.
  template <class Work>
  void PostToStrand(Work work);
  // Posts the item to the strand (nothing when the session record has
  // gone); one turn on the strand takes everything that reached it by then.
  void Enqueue(Inbound item);
  // On the strand: the item joins the inbox, and a turn to take it is posted
  // unless one is already.
  void Take(Inbound item, std::shared_ptr<OXSessionInformation> session);
  void Drain();
  // Deciphers together, each stream's side by side, the payloads of those
  // packets of a run (packets only, about to be taken in their order) that
  // will be taken at once and deciphered there, and marks them so.
  void DecipherAhead(std::span<Inbound> packets);

  // ---- on the strand ---------------------------------------------------------
  void Register(const oxhelper::DataStream& description, const std::vector<std::uint8_t>& sessionKey);
  void Subscribe(std::uint32_t streamId, bool subscribed);
  void ChangeCompression(std::uint32_t streamId, std::uint32_t compression);
  void Unregister(std::uint32_t streamId);
  void IncomingStreamCommand(oxhelper::CCommand& packet, bool fromCache, bool deciphered = false);
  // Whether the packet of the stream is plain where it may not be (counted and logged).
  bool RefusedAsPlain(const DataStreamIn& stream, std::uint16_t flags, std::uint32_t number);
  // Keeps a packet of an unknown stream, unless a cap would be passed.
  CapResult Anticipate(const oxhelper::CCommand& packet, std::uint32_t streamId);
  // Moves the packets kept for the stream's ID into its cache.
  void AdoptAnticipated(DataStreamIn& stream);
  // Processes, in order, the waiting packets that may go now: a stream start,
  // or the packet after the last one.
  void Release(const std::shared_ptr<DataStreamIn>& stream);
  void HandleDataStreamMetaCommand(const oxhelper::CCommand& packet);
  // A meta packet that says it is enciphered counts in its stream's sequence
  // only as the stream's cipher carries it: deciphered in place, it must read
  // as one command. Else it is dropped (counted and logged) before its
  // number is taken: whoever relays the stream could otherwise make the
  // partner's packet of that number a repeat.
  bool MetaCarriedByCipher(DataStreamIn& stream, oxhelper::CCommand& packet, const oxhelper::CCmdDataStream& header);
  void ArmSweep();
  void Sweep();
  // Brings the running totals up to what the stream's cache and a parser hold.
  void ChargeCache(DataStreamIn& stream);
  void ChargeParser(DataStreamIn::Parser& parser);
  // Lets go of what the stream's parsers hold and is charged for them.
  void ReleaseParsers(DataStreamIn& stream);
  // States the totals to the session's budget; past it the session ends (false).
  bool WithinBudget();
  // Logs the line (400), lets go of everything held and ends the session.
  void EndSession(const boost::wformat& line);
  void EndStreamCap(std::uint32_t sessionId, std::uint32_t streamId);
  std::uint32_t SessionId() const;

  const std::weak_ptr<OXSessionInformation> m_session;
  boost::asio::io_context& m_io;
  boost::asio::strand<boost::asio::io_context::executor_type> m_strand;
  const DeliveryTarget m_target;
  const Environment m_environment;

  // Written on the strand; read under the mutex by FindStream too.
  mutable std::mutex m_streamsMutex;
  std::map<std::uint32_t, std::shared_ptr<DataStreamIn>> m_streams;

  // On the strand: what waits to be taken, in order, and whether a turn to
  // take it is posted.
  std::vector<Inbound> m_inbox;
  bool m_drainPosted = false;

  // On the strand.
  std::map<std::uint32_t, Anticipated> m_anticipated;
  StreamIdRanges m_unregistered;
  std::unique_ptr<oxhelper::IDeadlineTimer> m_sweepTimer;
  bool m_sweepArmed = false;
  std::uint64_t m_sweep = 0;
  // Running totals: every cache and the anticipation table; every parser.
  std::uint64_t m_cacheBytes = 0;
  std::uint64_t m_parserBytes = 0;
  // Set once the session was ended: later packets and changes are dropped.
  bool m_ended = false;

  std::atomic<std::size_t> m_anticipatedCount{0};
  std::atomic<std::uint64_t> m_anticipatedBytes{0};
  std::atomic<std::uint64_t> m_latePackets{0};
  std::atomic<std::uint64_t> m_refusedPlainPackets{0};
  std::atomic<std::uint64_t> m_refusedMetaPackets{0};
  std::atomic<std::uint64_t> m_expiredPackets{0};
};

}  // namespace oxnetwork
