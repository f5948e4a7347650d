#pragma once
// The receiving half of a session's data streams. The partner registers a
// stream (StreamRegistered); every command it sends on it arrives cut into
// data-stream packets (carrier commands 107, 118, 116 and 119), which this
// half puts in order, deciphers, feeds to the stream's command parser and
// whose completed commands it hands to the delivery target, each with
// parameter 248 (the stream's source participant), 246 (the stream ID) and,
// for bucket packets, the bucket ID as the command's bucket header value.
//
// Packets wait in a CPacketCache while their stream is unknown (the
// anticipation table), unsubscribed, or ahead of a missing packet. A partner
// controls what waits, so it is capped: kMaxStreamCacheBytes per stream, and
// kMaxAnticipatedStreams streams with kMaxAnticipatedBytes in all before any
// registration; past a cap, and for a bucket ID of kBucketIdLimit or more
// (a sender never numbers its buckets that high), the session ends (reason 0).
// A parser that fails (inflate error, a command over the parser's limit) is
// reset and its stream drops packets until one restarts the sequence (0x01,
// 0x04 or 0x08).
//
// Threads: IncomingStreamCommand runs on the half's strand (PostIncoming-
// StreamCommand posts there); registration, subscription and compression
// changes come from any thread. The stream table, the anticipation table and
// each stream's guard are taken one at a time and only for short steps;
// delivery, posting and ending the session happen after they are released.

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/format.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/commands/CCommand.h"
#include "network/streams/CPacketCache.h"
#include "network/streams/DataStreamFlag.h"
#include "network/streams/DataStreamIn.h"

namespace oxnetwork {

class OXSessionInformation;

class StreamManagerIncoming : public std::enable_shared_from_this<StreamManagerIncoming> {
 public:
  using DataStreamIn = StreamManagerInternals::DataStreamIn;
  // Where completed commands go (the stream manager's dispatch).
  using DeliveryTarget = std::function<void(oxhelper::BCommand& command)>;

  static constexpr std::uint64_t kMaxStreamCacheBytes = 16u * 1024u * 1024u;
  static constexpr std::size_t kMaxAnticipatedStreams = 64;
  static constexpr std::uint64_t kMaxAnticipatedBytes = 32u * 1024u * 1024u;
  static constexpr std::uint32_t kBucketIdLimit = 1024;

  // Carrier command types.
  static constexpr std::uint16_t kCmdDataStream = 107;
  static constexpr std::uint16_t kCmdDataBucketStream = 116;
  static constexpr std::uint16_t kCmdDataStreamDoubleLayered = 118;
  static constexpr std::uint16_t kCmdDataBucketStreamDoubleLayered = 119;

  // Held by shared pointer (posted work keeps the half alive).
  static std::shared_ptr<StreamManagerIncoming> Create(const std::shared_ptr<OXSessionInformation>& session,
                                                       boost::asio::io_context& io, DeliveryTarget target);
  StreamManagerIncoming(const StreamManagerIncoming&) = delete;
  StreamManagerIncoming& operator=(const StreamManagerIncoming&) = delete;
  ~StreamManagerIncoming();

  // Registers the partner's stream of the registration command (parameter 3
  // the stream ID, 105 the compression, 103 and 112 flags, the others read by
  // ReadStreamParameters). Nothing when the ID exists already or the
  // compression is not one of 1 to 8 (each logged).
  std::shared_ptr<DataStreamIn> StreamRegistered(const oxhelper::BCommand& registration,
                                                 const std::vector<std::uint8_t>& sessionKey);
  void StreamUnregistered(std::uint32_t streamId);
  // Sets the subscription; the waiting packets follow in order once subscribed.
  void StreamSubscribed(std::uint32_t streamId, bool subscribed);
  // A new compression for the stream: a new plain parser in it. Nothing for
  // an unknown stream or a compression not of 1 to 8.
  void ChangeStreamCompression(std::uint32_t streamId, std::uint32_t compression);

  // Copies the packet onto the strand. Dropped when the session record has gone.
  void PostIncomingStreamCommand(const oxhelper::CCommand& packet);
  // On the strand.
  void IncomingStreamCommand(oxhelper::CCommand& packet, bool fromCache);

  static void ReadStreamParameters(const oxhelper::BCommand& registration, oxhelper::DataStream& stream);

  // For tests and statistics: the stream (empty when unknown), and the
  // number of streams and bytes waiting for a registration.
  std::shared_ptr<DataStreamIn> FindStream(std::uint32_t streamId) const;
  std::size_t GetAnticipatedStreams() const;
  std::uint64_t GetAnticipatedBytes() const;

 private:
  StreamManagerIncoming(const std::shared_ptr<OXSessionInformation>& session, boost::asio::io_context& io,
                        DeliveryTarget target);

  enum class CapResult { kKept, kStream, kAnticipation };

  void HandleDataStreamMetaCommand(const oxhelper::CCommand& packet);
  // Keeps a packet of an unknown stream, unless a cap would be passed.
  CapResult Anticipate(const oxhelper::CCommand& packet, std::uint32_t streamId);
  // Moves the packets kept for the stream's ID into its cache and releases
  // the first when the stream is subscribed.
  void AdoptAnticipated(const std::shared_ptr<DataStreamIn>& stream);
  // Under the guard: the cache's first packet when the subscribed stream may
  // process it now (a stream start, or the next number).
  static std::optional<oxhelper::CCommand> TakeReleasableLocked(DataStreamIn& stream);
  // Processes, in order, the waiting packets that follow the last one.
  void Drain(const std::shared_ptr<DataStreamIn>& stream);
  // On the strand, no lock held: logs the line (400) and ends the session.
  void EndSession(const boost::wformat& line);
  void EndStreamCap(std::uint32_t sessionId, std::uint32_t streamId);
  std::uint32_t SessionId() const;

  const std::weak_ptr<OXSessionInformation> m_session;
  boost::asio::strand<boost::asio::io_context::executor_type> m_strand;
  const DeliveryTarget m_target;

  mutable std::mutex m_streamsMutex;
  std::map<std::uint32_t, std::shared_ptr<DataStreamIn>> m_streams;

  mutable std::mutex m_anticipationMutex;
  std::map<std::uint32_t, std::shared_ptr<CPacketCache>> m_anticipated;
  std::uint64_t m_anticipatedBytes = 0;

  // Set on the strand once the session was ended: later packets are dropped.
  bool m_ended = false;
};

}  // namespace oxnetwork
