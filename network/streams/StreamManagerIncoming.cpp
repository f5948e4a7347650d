/*
 * Turns the partner's stream packets into commands for the delivery target. Packets and changes of
 * a stream's life share one inbox on a strand: Enqueue posts them, Take collects them and Drain
 * works them off in order, deciphering runs of packets ahead. IncomingStreamCommand then checks,
 * deciphers and parses each packet; one that comes too early waits in a cache, from which Release
 * feeds it back. The bytes in caches and parsers are kept as running totals and reported to the
 * session's budget. Going past a limit ends the session, and after that nothing more is taken.
 */
#include "network/streams/StreamManagerIncoming.h"

#include <boost/asio/post.hpp>
#include <boost/format.hpp>

#include <exception>
#include <optional>
#include <span>
#include <utility>

#include "core/commands/CCmdDataStream.h"
#include "core/commands/StreamType.h"
#include "core/runtime/CException.h"
#include "core/runtime/Logging.h"
#include "network/session/OXSessionInformation.h"
#include "network/session/SessionByteBudget.h"

namespace oxnetwork {

namespace {

// A negative parameter arrives here as a huge unsigned number and is refused like 0 or 9.
bool IsValidIncomingCompression(std::uint32_t compression) { return compression >= 1 && compression <= 8; }

// The stream types whose senders leave the payload plain.
bool MayBePlain(std::uint32_t streamType) {
  return streamType == oxhelper::StreamType_VoIP_Control || streamType == oxhelper::StreamType_VoIP_Data;
}

std::wstring WidenFailureText(const char* text) {
  std::wstring wide;
  // Without the cast a byte above 127 would be sign-extended where char is signed; 0xE9 must
  // become the character 0xE9, not a negative value.
  for (const char* p = text; *p; ++p) wide.push_back(static_cast<unsigned char>(*p));
  return wide;
}

// `to` - `from` as a change of a running total.
void MoveTotal(std::uint64_t& total, std::uint64_t from, std::uint64_t to) { total = total - from + to; }

}  // namespace

// Instances have to be owned by a shared_ptr, because Enqueue, Take and ArmSweep call
// shared_from_this or weak_from_this.
std::shared_ptr<StreamManagerIncoming> StreamManagerIncoming::Create(
    const std::shared_ptr<OXSessionInformation>& session, boost::asio::io_context& io, DeliveryTarget target,
    Environment environment) {
  return std::shared_ptr<StreamManagerIncoming>(
      new StreamManagerIncoming(session, io, std::move(target), std::move(environment)));
}

StreamManagerIncoming::StreamManagerIncoming(const std::shared_ptr<OXSessionInformation>& session,
                                             boost::asio::io_context& io, DeliveryTarget target,
                                             Environment environment)
    : m_session(session),
      m_io(io),
      m_strand(boost::asio::make_strand(io)),
      m_target(std::move(target)),
      m_environment(std::move(environment)) {}

StreamManagerIncoming::~StreamManagerIncoming() {
  if (m_latePackets.load() == 0 && m_refusedPlainPackets.load() == 0 && m_expiredPackets.load() == 0) return;
  oxhelper::LogFormatted(boost::wformat(L"CStreamManager::~StreamManagerIncoming(): dropped %1% packets of ended "
                                        L"streams, %2% plain packets, %3% packets of streams never registered") %
                             m_latePackets.load() % m_refusedPlainPackets.load() % m_expiredPackets.load(),
                         200);
}

std::uint32_t StreamManagerIncoming::SessionId() const {
  // The session is held weakly, so its ID reads as 0 in log lines once it is gone.
  const std::shared_ptr<OXSessionInformation> session = m_session.lock();
  return session ? session->GetSessionID() : 0;
}

// A change of a stream's life travels through the same inbox as the packets and keeps its place
// among them: a registration handed in before a packet is carried out before that packet is looked
// at.
template <class Work>
void StreamManagerIncoming::PostToStrand(Work work) {
  Enqueue(Inbound{std::nullopt, std::function<void(StreamManagerIncoming&)>(std::move(work))});
}

void StreamManagerIncoming::Enqueue(Inbound item) {
  std::shared_ptr<OXSessionInformation> session = m_session.lock();
  // Once the session is gone, what is handed in is dropped without a trace.
  if (!session) return;
  // The session stays alive for what was handed in while it was.
  boost::asio::post(m_strand, [self = shared_from_this(), session = std::move(session), item = std::move(item)]() mutable {
    self->Take(std::move(item), std::move(session));
  });
}

void StreamManagerIncoming::Take(Inbound item, std::shared_ptr<OXSessionInformation> session) {
  m_inbox.push_back(std::move(item));
  // Only the first item of a batch posts a Drain. With three packets posted before the strand
  // runs, the first Take posts Drain behind the other two Takes, and that one Drain finds all
  // three.
  if (m_drainPosted) return;
  m_drainPosted = true;
  // Posted behind what the strand holds already: the items handed in by
  // then are taken in the same turn.
  boost::asio::post(m_strand, [self = shared_from_this(), session = std::move(session)] { self->Drain(); });
}

void StreamManagerIncoming::Drain() {
  // Cleared before the batch runs: if an exception left the batch with the flag still set, Take
  // would post no further Drain and the inbox would only grow.
  m_drainPosted = false;
  std::vector<Inbound> batch;
  batch.swap(m_inbox);
  // Each run of packets is deciphered together before it is taken, as the
  // streams stand then; a change of a stream's life between runs is taken
  // in its place.
  for (std::size_t at = 0; at < batch.size();) {
    // A batch of packet, packet, change, packet gives the run 0-1, then the change at 2, then the
    // run 3. A batch that starts with a change gives an empty run first.
    std::size_t end = at;
    while (end < batch.size() && batch[end].packet) ++end;
    DecipherAhead(std::span<Inbound>(batch.data() + at, end - at));
    // The mark from DecipherAhead goes along, so that a payload already deciphered in place is not
    // put through the cipher again.
    for (; at < end; ++at) IncomingStreamCommand(*batch[at].packet, false, batch[at].deciphered);
    if (at < batch.size()) {
      if (batch[at].work) batch[at].work(*this);
      ++at;
    }
  }
}

// Gathers the payloads of each stream and deciphers them in one call. The stream's numbers are
// only predicted here, not changed. The prediction must not be looser than what
// IncomingStreamCommand accepts: a packet deciphered here but then cached would be deciphered a
// second time when Release replays it, and so garbled.
void StreamManagerIncoming::DecipherAhead(std::span<Inbound> packets) {
  // For a single packet there is nothing to put together; IncomingStreamCommand deciphers it
  // itself.
  if (m_ended || packets.size() < 2) return;
  // The number each stream takes next, were the packets before processed as
  // they are predicted to be (none: a packet of the stream was not
  // predicted, nor is any after it).
  std::map<DataStreamIn*, std::optional<std::uint32_t>> next;
  std::map<DataStreamIn*, std::vector<std::pair<Inbound*, oxhelper::CAESEncryption::Piece>>> pieces;
  for (Inbound& item : packets) {
    oxhelper::CCommand& packet = *item.packet;
    std::optional<oxhelper::CCmdDataStream> header;
    std::span<const std::uint8_t> payload;
    try {
      header.emplace(packet);
      payload = header->GetPayload();
    } catch (const oxhelper::CCmdDataStreamException&) {
      // The packet is left for IncomingStreamCommand, which logs and drops it. It moves no
      // stream's number, so the prediction goes on past it.
      continue;
    }
    const std::uint32_t streamId = header->GetStreamId();
    // Register and Unregister change the map on this same strand, so neither can run during this
    // lookup.
    const auto found = m_streams.find(streamId);
    if (found == m_streams.end()) continue;
    DataStreamIn* const stream = found->second.get();
    const std::uint16_t flags = header->GetFlags();
    const std::uint32_t number = header->GetPacketNumber();
    const std::uint32_t attached = header->GetAttachedDataLength();
    const bool restart = (flags & DataStreamFlag::kRestart) != 0;
    // `first` is true for the stream's first packet in the run only, so an expectation given up
    // further down is not set again by a later packet.
    const auto [entry, first] = next.try_emplace(stream);
    std::optional<std::uint32_t>& expected = entry->second;
    // Predicted from a stream that has nothing waiting in its cache (so that
    // nothing but these packets moves its number on).
    if (first && stream->m_cache->IsEmpty()) expected = stream->m_lastPacketNumber + 1;
    // Only what is taken at once, in order, and deciphered there: a packet
    // that would wait in the cache, or is meta or plain, goes its own way
    // (and the stream's later packets with it). A restart is taken whatever
    // its number, and the numbers follow on from it.
    const bool taken = expected && stream->m_subscribed && stream->m_hasKey &&
                       (restart || (number == *expected && !stream->m_waitingForRestart)) &&
                       (flags & (DataStreamFlag::kMeta | DataStreamFlag::kPlain)) == 0 && attached <= payload.size();
    // With last number 4 and a run of 5, 6, 8, 7, the packets 5 and 6 are deciphered ahead; 8 is
    // not the expected 7 and ends the prediction, so 7 is left to the normal way too.
    if (!taken) {
      expected.reset();
      continue;
    }
    expected = number + 1;
    const auto length = static_cast<std::uint32_t>(payload.size() - attached);
    // Only attached data, or nothing at all: there is nothing to decipher, but the packet still
    // counts as the stream's next one.
    if (length == 0) continue;
    // The key stream position comes from the packet's own sequence number and stream ID, so a
    // piece does not depend on the pieces before it.
    const std::uint64_t resync = PacketKeyStreamStart(header->GetSequenceNumber(), streamId);
    pieces[stream].push_back({&item, {packet.GetData() + header->GetHeaderLength() + attached, length, resync}});
  }
  for (auto& [stream, run] : pieces) {
    std::vector<oxhelper::CAESEncryption::Piece> together;
    together.reserve(run.size());
    for (const auto& entry : run) together.push_back(entry.second);
    // When the call fails no packet is marked, and each one goes through the single-packet
    // deciphering and its error handling.
    if (!stream->m_cipher.DecryptPieces(together.data(), together.size())) continue;
    for (const auto& entry : run) entry.first->deciphered = true;
  }
}

// ---- registration ----------------------------------------------------------

std::optional<oxhelper::DataStream> StreamManagerIncoming::ReadRegistration(const oxhelper::BCommand& registration) {
  const std::uint32_t streamId = registration.GetParamUInt(3).second;
  const auto compression = static_cast<std::uint32_t>(registration.GetParamInt(105).second);
  // Checked before the rest is read, so a refused registration yields no description at all.
  // Register repeats the check for descriptions that did not come from here.
  if (!IsValidIncomingCompression(compression)) {
    oxhelper::LogFormatted(
        boost::wformat(L"CStreamManager::StreamRegistered: stream with ID=%1% has invalid compression %2%") %
            streamId % compression,
        300);
    return std::nullopt;
  }
  oxhelper::DataStream description;
  description.m_compression = compression;
  description.m_doubleLayered = registration.GetParamBool(112).second;
  description.m_prioritizedCommand = registration.GetParamBool(103).second;
  ReadStreamParameters(registration, description);
  return description;
}

void StreamManagerIncoming::ReadStreamParameters(const oxhelper::BCommand& registration, oxhelper::DataStream& stream) {
  const oxhelper::ByteArrayTuple source = registration.GetParam(1);
  stream.m_sourceParticipant = oxhelper::ParticipantIdentifier::FromParamValue(source.first, source.second.get());
  stream.m_streamId = registration.GetParamUInt(3).second;
  stream.m_streamType = static_cast<std::uint32_t>(registration.GetParamInt(100).second);
  // Only a parameter that is present replaces the priority; otherwise the description keeps its
  // default.
  if (const auto priority = registration.GetParamByte(101); priority.first) stream.m_priority = priority.second;
  stream.m_autoSubscribe = registration.GetParamBool(102).second;
  stream.m_private = registration.GetParamBool(104).second;
  stream.m_cached = registration.GetParamBool(106).second;
  stream.m_features = registration.GetParamUInt64(107).second;
  stream.m_flag240 = registration.GetParamBool(240).second;
  stream.m_answeredCommand = static_cast<std::uint32_t>(registration.GetParamInt(250).second);
  oxhelper::LogFormatted(boost::wformat(L"ReadStreamParameters(): streamID=%1% type=%2% (%3%), source=%4%, features=%5%") %
                             stream.m_streamId % stream.m_streamType %
                             oxhelper::StreamTypeToString(stream.m_streamType, true) %
                             stream.m_sourceParticipant.ToString() % stream.m_features,
                         100);
}

void StreamManagerIncoming::StreamRegistered(const oxhelper::DataStream& description,
                                             const std::vector<std::uint8_t>& sessionKey) {
  // Description and key are captured by value because the work runs later on the strand, when the
  // caller's objects may be gone.
  PostToStrand([description, sessionKey](StreamManagerIncoming& self) { self.Register(description, sessionKey); });
}

void StreamManagerIncoming::StreamSubscribed(std::uint32_t streamId, bool subscribed) {
  PostToStrand([streamId, subscribed](StreamManagerIncoming& self) { self.Subscribe(streamId, subscribed); });
}

void StreamManagerIncoming::ChangeStreamCompression(std::uint32_t streamId, std::uint32_t compression) {
  PostToStrand([streamId, compression](StreamManagerIncoming& self) { self.ChangeCompression(streamId, compression); });
}

void StreamManagerIncoming::StreamUnregistered(std::uint32_t streamId) {
  PostToStrand([streamId](StreamManagerIncoming& self) { self.Unregister(streamId); });
}

// Runs on the strand. A second registration of a live ID leaves the existing stream with its key,
// numbers and cache untouched, and a registration past the stream cap is dropped; both are only
// logged.
void StreamManagerIncoming::Register(const oxhelper::DataStream& description,
                                     const std::vector<std::uint8_t>& sessionKey) {
  if (m_ended) return;
  const std::uint32_t streamId = description.m_streamId;
  bool exists = false;
  std::size_t count = 0;
  {
    std::lock_guard lock(m_streamsMutex);
    exists = m_streams.count(streamId) != 0;
    count = m_streams.size();
  }
  if (exists) {
    oxhelper::LogFormatted(boost::wformat(L"CStreamManager::StreamRegistered: stream with ID=%1% already exists!") %
                               streamId,
                           300);
    return;
  }
  if (count >= kMaxStreams) {
    oxhelper::LogFormatted(boost::wformat(L"CStreamManager[%1%]::StreamRegistered(): %2% streams, stream %3% not made") %
                               SessionId() % kMaxStreams % streamId,
                           300);
    return;
  }
  if (!IsValidIncomingCompression(description.m_compression)) return;  // ReadRegistration refused it
  auto stream = std::make_shared<DataStreamIn>(sessionKey, description.m_compression, description.m_doubleLayered);
  // Assigns the base part alone, so the parser, cipher and cache that the constructor set up stay
  // as they are.
  static_cast<oxhelper::DataStream&>(*stream) = description;
  {
    std::lock_guard lock(m_streamsMutex);
    m_streams.emplace(streamId, stream);
  }
  // Packets that arrived before the registration move into the stream's cache. They are not
  // processed here: Release takes them on a subscription or after a later packet.
  AdoptAnticipated(*stream);
  WithinBudget();
}

void StreamManagerIncoming::Subscribe(std::uint32_t streamId, bool subscribed) {
  const std::shared_ptr<DataStreamIn> stream = FindStream(streamId);
  if (!stream || m_ended) return;
  // Bytes of a half-read command from before the change would corrupt the parse of what follows,
  // so they go first, and the charge is brought down with them.
  stream->m_parser.parser->Clear();
  ChargeParser(stream->m_parser);
  stream->m_subscribed = subscribed;
  // On a subscription this works off the packets that waited for it; on an unsubscription the loop
  // in Release does not start.
  Release(stream);
}

void StreamManagerIncoming::ChangeCompression(std::uint32_t streamId, std::uint32_t compression) {
  const std::shared_ptr<DataStreamIn> stream = FindStream(streamId);
  if (!stream || m_ended || !IsValidIncomingCompression(compression)) return;
  stream->m_compression = compression;
  // The old parser's charge must leave the total before the parser is replaced. Its record of 400
  // bytes, say, would vanish with it and the total would stay 400 too high for good.
  MoveTotal(m_parserBytes, stream->m_parser.charged, 0);
  stream->m_parser = {DataStreamIn::MakeParser(compression, stream->m_doubleLayered), 0};
  WithinBudget();
}

void StreamManagerIncoming::Unregister(std::uint32_t streamId) {
  std::shared_ptr<DataStreamIn> removed;
  {
    std::lock_guard lock(m_streamsMutex);
    if (auto it = m_streams.find(streamId); it != m_streams.end()) {
      // Moved out so that the stream outlives the map entry: its charges are still needed below,
      // and it is destroyed after the lock is released.
      removed = std::move(it->second);
      m_streams.erase(it);
    }
  }
  // An ID that has no stream is not noted as ended, so its packets can still be anticipated for a
  // registration to come.
  if (!removed) return;
  // Packets that come after the end belong to no stream to come.
  m_unregistered.Insert(streamId);
  MoveTotal(m_cacheBytes, removed->m_cacheCharged, 0);
  ReleaseParsers(*removed);
  WithinBudget();
}

// The lock covers just the lookup. The shared pointer returned keeps the stream alive for the
// caller even if its entry is removed meanwhile.
std::shared_ptr<StreamManagerIncoming::DataStreamIn> StreamManagerIncoming::FindStream(std::uint32_t streamId) const {
  std::lock_guard lock(m_streamsMutex);
  const auto it = m_streams.find(streamId);
  return it == m_streams.end() ? nullptr : it->second;
}

void StreamManagerIncoming::AdoptAnticipated(DataStreamIn& stream) {
  const auto it = m_anticipated.find(stream.m_streamId);
  if (it == m_anticipated.end()) return;
  // Read before the move, since the moved-from cache can no longer be relied on for its size.
  const std::uint64_t bytes = it->second.cache.GetTotalSize();
  *stream.m_cache = std::move(it->second.cache);
  m_anticipated.erase(it);
  m_anticipatedCount = m_anticipated.size();
  m_anticipatedBytes -= bytes;
  // The bytes change owner without being counted twice: 300 anticipated bytes leave the total
  // here, and ChargeCache adds them again under the stream's own charge.
  MoveTotal(m_cacheBytes, bytes, 0);
  ChargeCache(stream);
}

// ---- the budget ------------------------------------------------------------

void StreamManagerIncoming::ChargeCache(DataStreamIn& stream) {
  // The charge is what the total already contains for this stream, so only the difference moves:
  // charged 500 and now holding 800 adds 300. Each change of a stream's cache has to be followed
  // by this call, or the budget works with an old figure.
  const std::uint64_t held = stream.m_cache->GetTotalSize();
  MoveTotal(m_cacheBytes, stream.m_cacheCharged, held);
  stream.m_cacheCharged = held;
}

void StreamManagerIncoming::ChargeParser(DataStreamIn::Parser& parser) {
  const std::uint64_t held = parser.parser->GetHeldBytes();
  MoveTotal(m_parserBytes, parser.charged, held);
  parser.charged = held;
}

void StreamManagerIncoming::ReleaseParsers(DataStreamIn& stream) {
  MoveTotal(m_parserBytes, stream.m_parser.charged, 0);
  // With the charge at 0 a second release takes nothing more off the unsigned total, which would
  // otherwise wrap.
  stream.m_parser.charged = 0;
  for (DataStreamIn::Parser& layer : stream.m_layerParsers) {
    MoveTotal(m_parserBytes, layer.charged, 0);
    layer.charged = 0;
  }
}

// Reports both totals to the session's budget. False means that the session has ended and the
// caches and parsers have been emptied, so a caller in the middle of a packet must stop there.
bool StreamManagerIncoming::WithinBudget() {
  const std::shared_ptr<OXSessionInformation> session = m_session.lock();
  // Without a session there is no budget to check against, and the answer depends only on whether
  // this manager has ended.
  if (!session || m_ended) return !m_ended;
  SessionByteBudget& budget = session->byteBudget;
  budget.Hold(SessionByteBudget::kStreamCaches, m_cacheBytes);
  // Only this second answer is used, because by now both figures stand in the budget.
  if (budget.Hold(SessionByteBudget::kStreamParsers, m_parserBytes)) return true;
  EndSession(boost::wformat(L"CStreamManager[%1%]::IncomingStreamCommand(): the session holds %2% bytes, more than "
                            L"%3%, session ended") %
             session->GetSessionID() % budget.Total() % budget.Limit());
  return false;
}

void StreamManagerIncoming::EndSession(const boost::wformat& line) {
  // Set before anything else, so that every later step on the strand that tests it stops at once,
  // including the rest of the current batch.
  m_ended = true;
  oxhelper::LogFormatted(line, 400);
  // Nothing is read any more: what waits and what the parsers hold goes now.
  std::map<std::uint32_t, std::shared_ptr<DataStreamIn>> streams;
  {
    std::lock_guard lock(m_streamsMutex);
    // The map is copied under the lock and the streams are emptied outside it. They stay
    // registered; only what they hold is released.
    streams = m_streams;
  }
  for (auto& [id, stream] : streams) {
    stream->m_cache->Clear();
    stream->m_cacheCharged = 0;
    stream->m_parser.parser->Clear();
    stream->m_parser.charged = 0;
    // This destroys parsers that IncomingStreamCommand may still point to, which is why it returns
    // without using its pointer after a failed budget check.
    stream->m_layerParsers.clear();
  }
  m_anticipated.clear();
  m_anticipatedCount = 0;
  m_anticipatedBytes = 0;
  m_cacheBytes = 0;
  m_parserBytes = 0;
  // The pending wait then completes with an error, and its handler does no sweep.
  if (m_sweepTimer) m_sweepTimer->Cancel();
  const std::shared_ptr<OXSessionInformation> session = m_session.lock();
  if (!session) return;
  // The budget is set back to 0 before the session is told to end, in line with the totals cleared
  // above.
  session->byteBudget.Hold(SessionByteBudget::kStreamCaches, 0);
  session->byteBudget.Hold(SessionByteBudget::kStreamParsers, 0);
  session->EndSession(0);
}

void StreamManagerIncoming::EndStreamCap(std::uint32_t sessionId, std::uint32_t streamId) {
  EndSession(boost::wformat(L"CStreamManager[%1%]::IncomingStreamCommand(): stream %2% holds more than %3% bytes, "
                            L"session ended") %
             sessionId % streamId % kMaxStreamCacheBytes);
}

// ---- anticipation ----------------------------------------------------------

StreamManagerIncoming::CapResult StreamManagerIncoming::Anticipate(const oxhelper::CCommand& packet,
                                                                    std::uint32_t streamId) {
  auto it = m_anticipated.find(streamId);
  if (it == m_anticipated.end()) {
    // The cap counts streams, so a packet for a stream that is already anticipated passes even
    // when the map is full.
    if (m_anticipated.size() >= kMaxAnticipatedStreams) return CapResult::kAnticipation;
    it = m_anticipated.emplace(streamId, Anticipated{}).first;
    // Records the sweep count at the entry's making; Sweep works out its age from that.
    it->second.sweep = m_sweep;
  }
  CPacketCache& cache = it->second.cache;
  // Both byte limits are tested before the packet is added, so neither is ever exceeded: first the
  // one shared by all anticipated streams, then the one for a single stream. Either refusal makes
  // the caller end the session, which also clears an entry just made and still empty.
  if (m_anticipatedBytes.load() + packet.GetLength() > kMaxAnticipatedBytes) return CapResult::kAnticipation;
  if (cache.GetTotalSize() + packet.GetLength() > kMaxStreamCacheBytes) return CapResult::kStream;
  const std::uint64_t before = cache.GetTotalSize();
  cache.Add(packet);
  // Computed from the cache's size before and after rather than from the packet's length, since
  // the cache may not have kept the packet.
  m_anticipatedBytes = m_anticipatedBytes.load() - before + cache.GetTotalSize();
  MoveTotal(m_cacheBytes, before, cache.GetTotalSize());
  // `cache` refers into this entry, so it must not be read after the erase.
  if (cache.IsEmpty()) m_anticipated.erase(it);  // an unreadable packet is kept nowhere
  m_anticipatedCount = m_anticipated.size();
  ArmSweep();
  return CapResult::kKept;
}

void StreamManagerIncoming::ArmSweep() {
  // One wait at a time is enough for all entries, and none runs while nothing is anticipated.
  if (m_sweepArmed || m_anticipated.empty() || m_ended) return;
  if (!m_sweepTimer) m_sweepTimer = oxhelper::MakeDeadlineTimer(m_io, m_environment.timers);
  m_sweepArmed = true;
  // A weak pointer keeps a pending wait from prolonging the manager's life.
  std::weak_ptr<StreamManagerIncoming> weak = weak_from_this();
  oxhelper::AsyncWaitOn(*m_sweepTimer, boost::posix_time::milliseconds(kAnticipationSweepMs), m_strand,
                        [weak](const boost::system::error_code& error) {
                          const std::shared_ptr<StreamManagerIncoming> self = weak.lock();
                          if (!self || error) return;
                          self->m_sweepArmed = false;
                          self->Sweep();
                        });
}

void StreamManagerIncoming::Sweep() {
  if (m_ended) return;
  ++m_sweep;
  // An entry goes once a whole sweep period has passed since it was made.
  std::uint64_t packets = 0;
  std::size_t streams = 0;
  for (auto it = m_anticipated.begin(); it != m_anticipated.end();) {
    // An entry made at count 5 survives the sweep that makes it 6 (7 > 6) and goes at count 7. It
    // therefore lives for at least one whole period and at most about two, depending on how far
    // the running wait had got.
    if (it->second.sweep + 2 > m_sweep) {
      ++it;
      continue;
    }
    const std::uint64_t bytes = it->second.cache.GetTotalSize();
    packets += it->second.cache.GetCount();
    ++streams;
    m_anticipatedBytes -= bytes;
    MoveTotal(m_cacheBytes, bytes, 0);
    it = m_anticipated.erase(it);
  }
  m_anticipatedCount = m_anticipated.size();
  if (streams > 0) {
    m_expiredPackets += packets;
    oxhelper::LogFormatted(boost::wformat(L"CStreamManager[%1%]::IncomingStreamCommand(): %2% packets of %3% streams "
                                          L"never registered, dropped") %
                               SessionId() % packets % streams,
                           300);
    WithinBudget();
  }
  // Entries that were too young keep the timer going; with none left, the next anticipated packet
  // arms it.
  ArmSweep();
}

// ---- packets ---------------------------------------------------------------

void StreamManagerIncoming::PostIncomingStreamCommand(const oxhelper::CCommand& packet) {
  Enqueue(Inbound{packet, nullptr});
}

bool StreamManagerIncoming::RefusedAsPlain(const DataStreamIn& stream, std::uint16_t flags, std::uint32_t number) {
  // Only a plain packet on a stream type that has to be enciphered goes on to the key check.
  if ((flags & DataStreamFlag::kPlain) == 0 || MayBePlain(stream.m_streamType)) return false;
  // The environment's answer counts when it supplies one, otherwise whether this stream has a key.
  // Without a key plain packets are accepted, as nothing could have enciphered them.
  const bool keyed = m_environment.sessionKeyed ? m_environment.sessionKeyed() : stream.m_hasKey;
  if (!keyed) return false;
  const std::uint64_t refused = ++m_refusedPlainPackets;
  // Tested first so that a flood of refused packets does not cost a formatted line each when the
  // level would discard it.
  if (oxhelper::GetLogLevel() <= 300) {
    oxhelper::LogRateLimited(300, &m_refusedPlainPackets,
                             boost::wformat(L"CStreamManager[%1%]::IncomingStreamCommand(): plain packetID=%2% on "
                                            L"enciphered stream %3% refused (%4% so far)") %
                                 SessionId() % number % stream.m_streamId % refused);
  }
  return true;
}

// Takes one packet through all checks to its commands, deciphering its data in place. `fromCache`
// says that Release is the caller and goes on with the next packet itself; `deciphered` says that
// DecipherAhead has already treated the payload.
void StreamManagerIncoming::IncomingStreamCommand(oxhelper::CCommand& packet, bool fromCache, bool deciphered) {
  if (m_ended) return;
  const std::uint32_t sessionId = SessionId();
  std::optional<oxhelper::CCmdDataStream> header;
  std::span<const std::uint8_t> payload;
  try {
    header.emplace(packet);
    payload = header->GetPayload();
  } catch (const oxhelper::CCmdDataStreamException& e) {
    oxhelper::LogExceptionFormatted(
        boost::wformat(L"CStreamManager[%1%]::IncomingStreamCommand(): discarding invalid command") % sessionId, e);
    return;
  }
  const std::uint16_t type = header->GetCommandType();
  const std::uint16_t flags = header->GetFlags();
  const std::uint32_t number = header->GetPacketNumber();
  const std::uint32_t streamId = header->GetStreamId();
  const std::uint32_t attached = header->GetAttachedDataLength();
  const bool bucket = type == kCmdDataBucketStream || type == kCmdDataBucketStreamDoubleLayered;
  const std::uint32_t bucketId = header->GetOptionalValue().value_or(0);
  // Must come before `payload.size() - attached` is computed below: 10 - 12 in unsigned arithmetic
  // would give an enormous length to decipher.
  if (attached > payload.size()) {
    oxhelper::LogFormatted(boost::wformat(L"CStreamManager[%1%]::IncomingStreamCommand(): attached length %2% exceeds "
                                          L"payload %3%, packet dropped") %
                               sessionId % attached % payload.size(),
                           300);
    return;
  }
  // The bucket ID decides how many layer parsers are created further down, so it is limited before
  // a single packet can demand any number of them.
  if (bucket && bucketId >= kBucketIdLimit) {
    EndSession(boost::wformat(L"CStreamManager[%1%]::IncomingStreamCommand(): stream %2% bucket ID %3% out of range, "
                              L"session ended") %
               sessionId % streamId % bucketId);
    return;
  }

  const std::shared_ptr<DataStreamIn> stream = FindStream(streamId);
  if (!stream) {
    // The stream has had its life, so no registration will follow that the packet could wait for;
    // it is counted and dropped instead of anticipated.
    if (m_unregistered.Contains(streamId)) {
      const std::uint64_t late = ++m_latePackets;
      if (oxhelper::GetLogLevel() <= 200) {
        oxhelper::LogRateLimited(200, &m_latePackets,
                                 boost::wformat(L"CStreamManager[%1%]::IncomingStreamCommand(): packetID=%2% of ended "
                                                L"stream %3% dropped (%4% so far)") %
                                     sessionId % number % streamId % late);
      }
      return;
    }
    oxhelper::LogFormatted(
        boost::wformat(L"CStreamManager[%1%]::IncomingStreamCommand(): anticipating streamID=%2%!") % sessionId %
            streamId,
        200);
    switch (Anticipate(packet, streamId)) {
      case CapResult::kKept:
        WithinBudget();
        return;
      case CapResult::kStream:
        EndStreamCap(sessionId, streamId);
        return;
      case CapResult::kAnticipation:
        EndSession(boost::wformat(L"CStreamManager[%1%]::IncomingStreamCommand(): anticipation of stream %2% past %3% "
                                  L"streams or %4% bytes, session ended") %
                   sessionId % streamId % kMaxAnticipatedStreams % kMaxAnticipatedBytes);
        return;
    }
    return;
  }
  // Refused before it can count as the stream's next packet: the partner's
  // own packet of that number is still taken.
  if (RefusedAsPlain(*stream, flags, number)) return;

  const auto keep = [&]() {
    // False leaves the packet out and the cache unchanged; the caller then has to end the session
    // through EndStreamCap.
    if (stream->m_cache->GetTotalSize() + packet.GetLength() > kMaxStreamCacheBytes) return false;
    stream->m_cache->Add(packet);
    ChargeCache(*stream);
    return true;
  };
  if (!stream->m_subscribed) {
    oxhelper::LogFormatted(boost::wformat(L"CStreamManager[%1%]::IncomingStreamCommand(): storing packet for "
                                          L"unsubscribed stream %2% (packetID = %3%, lastPacket = %4%)") %
                               sessionId % streamId % number % stream->m_lastPacketNumber,
                           200);
    // Before the subscription the packet is stored whatever its number; order is settled when
    // Release takes it.
    if (!keep()) {
      EndStreamCap(sessionId, streamId);
      return;
    }
    WithinBudget();
    return;
  }
  if (stream->m_waitingForRestart && (flags & DataStreamFlag::kRestart) == 0) {
    return;  // the stream's parse was lost; only a restart resumes it
  }

  // A meta packet is deciphered now only if it is about to be taken. One that comes too early has
  // to enter the cache still enciphered, because it passes this check again on its return. A
  // refused one leaves the last number unchanged, so a valid packet with that number can still
  // follow.
  const bool inSequence = (flags & DataStreamFlag::kRestart) != 0 || number == stream->m_lastPacketNumber + 1;
  if ((flags & DataStreamFlag::kMeta) != 0 && (flags & DataStreamFlag::kPlain) == 0 && inSequence &&
      !MetaCarriedByCipher(*stream, packet, *header)) {
    return;
  }

  DataStreamIn::Parser* parser = &stream->m_parser;
  if (bucket) {
    if (flags & DataStreamFlag::kBucketRestart) {
      // The charges are taken off first, as clearing the list destroys the record of them.
      for (DataStreamIn::Parser& layer : stream->m_layerParsers) MoveTotal(m_parserBytes, layer.charged, 0);
      stream->m_layerParsers.clear();
    }
    // Fills the list up to the index needed: with one parser present, bucket 3 adds the parsers 1,
    // 2 and 3. The pointer is taken after the loop because growing the vector can move its
    // elements.
    while (stream->m_layerParsers.size() <= bucketId) {
      stream->m_layerParsers.push_back(
          {DataStreamIn::MakeParser(stream->m_compression, type == kCmdDataBucketStreamDoubleLayered), 0});
    }
    parser = &stream->m_layerParsers[bucketId];
  }
  if (flags & DataStreamFlag::kRestart) {
    // A restart is accepted with any number and counting goes on from it. With last number 10, a
    // restart numbered 20 discards the cached packets 12 and 18, and a cached 21 is then the next
    // one.
    parser->parser->Reset();
    stream->m_cache->DropUpTo(number);
    ChargeCache(*stream);
    stream->m_lastPacketNumber = number;
    stream->m_waitingForRestart = false;
  } else if (number == stream->m_lastPacketNumber + 1) {
    stream->m_lastPacketNumber = number;
  } else if (number > stream->m_lastPacketNumber + 1) {
    if (!keep()) {
      EndStreamCap(sessionId, streamId);
      return;
    }
    // Release normally stops at the gap straight away; it goes on only if the cache now begins
    // with a stream start, which needs no predecessor.
    if (WithinBudget()) Release(stream);
    return;
  } else {
    // The number has been passed already, so this is a repeat or a latecomer; processing it would
    // feed the parser the same or misplaced bytes.
    oxhelper::LogFormatted(
        boost::wformat(L"CStreamManager[%1%]::IncomingStreamCommand(): dropped packetID=%2% from stream %3%") %
            sessionId % number % streamId,
        100);
    return;
  }

  if (flags & DataStreamFlag::kMeta) {
    HandleDataStreamMetaCommand(packet);
  } else {
    std::vector<std::shared_ptr<oxhelper::BCommand>> commands;
    std::optional<std::string> failure;
    parser->parser->AddFlags(flags);
    const std::uint32_t headerLength = header->GetHeaderLength();
    if ((flags & DataStreamFlag::kPlain) == 0 && !deciphered) {
      // The attached part at the front of the payload is not enciphered. With a payload of 100 and
      // 20 attached, the last 80 bytes are deciphered, and the parser then gets all 100 and is
      // told of the 20.
      std::uint8_t* enciphered = packet.GetData() + headerLength + attached;
      const auto length = static_cast<std::uint32_t>(payload.size() - attached);
      const std::uint64_t resync = PacketKeyStreamStart(header->GetSequenceNumber(), streamId);
      if (!stream->m_hasKey || !stream->m_cipher.Decrypt(enciphered, length, resync)) failure = "no key to decipher";
    }
    if (!failure) {
      try {
        parser->parser->AddData(packet.GetData() + headerLength, static_cast<std::uint32_t>(payload.size()), attached);
        // One packet can complete several commands or none. They are collected first and delivered
        // only when the parser has been charged and the budget has agreed.
        while (std::shared_ptr<oxhelper::BCommand> command = parser->parser->Parse()) {
          commands.push_back(std::move(command));
        }
      } catch (const std::exception& e) {
        failure = e.what();
      }
    }
    if (failure) {
      // After a failure the position in the stream is lost, so waiting packets are useless and are
      // dropped with the parser's state. Packets without the restart flag are then ignored.
      // Commands read before the failure are still delivered below.
      parser->parser->Clear();
      parser->parser->Reset();
      stream->m_cache->Clear();
      ChargeCache(*stream);
      stream->m_waitingForRestart = true;
      oxhelper::LogFormatted(boost::wformat(L"CStreamManager[%1%]::IncomingStreamCommand(): stream %2% does not parse "
                                            L"(%3%), waiting for a restart") %
                                 sessionId % streamId % WidenFailureText(failure->c_str()),
                             300);
    } else if (bucket && (flags & DataStreamFlag::kReportDelivery)) {
      // All layers are reset, not only this packet's bucket, and each is charged anew because the
      // reset can change what it holds.
      for (DataStreamIn::Parser& layer : stream->m_layerParsers) {
        layer.parser->Reset();
        ChargeParser(layer);
      }
    }
    ChargeParser(*parser);
    // The session has ended: `parser` may be gone, and the commands collected are not delivered.
    if (!WithinBudget()) return;
    for (const auto& command : commands) {
      // The parser does not know where its bytes came from, so source, stream and bucket are added
      // here for the target.
      command->SetSourceParticipant(stream->m_sourceParticipant);
      command->SetStreamId(static_cast<std::int32_t>(streamId));
      if (bucket) command->SetBucketId(static_cast<std::int32_t>(bucketId));
      if (m_target) m_target(*command);
    }
  }
  // When Release is the caller its own loop continues; calling it again from here would nest one
  // level deeper for each cached packet.
  if (!fromCache) Release(stream);
}

void StreamManagerIncoming::Release(const std::shared_ptr<DataStreamIn>& stream) {
  // All conditions are tested on every turn, because the packet just taken can end the session or,
  // when it fails to parse, empty the cache.
  while (!m_ended && stream->m_subscribed && !stream->m_cache->IsEmpty()) {
    // With last number 7 and 8, 9 and 11 cached, the packets 8 and 9 are taken and the loop stops
    // at 11, since 10 is still missing.
    if (!stream->m_cache->StartsWithStreamStart() &&
        stream->m_cache->FirstPacketNumber() != stream->m_lastPacketNumber + 1) {
      return;
    }
    // Taken out and uncharged before it is processed, so its bytes are not counted in the cache
    // and the parser at once.
    oxhelper::CCommand packet = stream->m_cache->PopFront();
    ChargeCache(*stream);
    IncomingStreamCommand(packet, true);
  }
}

// Accepts a meta packet only if everything behind its header deciphers into exactly one command
// with no bytes left over. The deciphering is done in place, so HandleDataStreamMetaCommand finds
// the readable command in the same packet. Without a key the answer is false.
bool StreamManagerIncoming::MetaCarriedByCipher(DataStreamIn& stream, oxhelper::CCommand& packet,
                                                const oxhelper::CCmdDataStream& header) {
  const std::uint32_t headerLength = header.GetHeaderLength();
  const std::uint32_t length = packet.GetLength();
  bool taken = false;
  if (headerLength < length && packet.GetData() != nullptr) {
    std::uint8_t* embedded = packet.GetData() + headerLength;
    const std::uint32_t embeddedLength = length - headerLength;
    const std::uint64_t resync = PacketKeyStreamStart(header.GetSequenceNumber(), header.GetStreamId());
    oxhelper::BCommand command;
    taken = stream.m_hasKey && stream.m_cipher.Decrypt(embedded, embeddedLength, resync) &&
            command.TryDeserialize(embedded, embeddedLength) == embeddedLength;
  }
  if (!taken) {
    // The counter's new value is kept in a local, so the log line gives this packet's own count.
    const std::uint64_t refused = ++m_refusedMetaPackets;
    if (oxhelper::GetLogLevel() <= 300) {
      oxhelper::LogRateLimited(300, &m_refusedMetaPackets,
                               boost::wformat(L"CStreamManager[%1%]::IncomingStreamCommand(): meta packetID=%2% of "
                                              L"stream %3% does not decipher into a command, dropped (%4% so far)") %
                                   SessionId() % header.GetPacketNumber() % header.GetStreamId() % refused);
    }
  }
  return taken;
}

void StreamManagerIncoming::HandleDataStreamMetaCommand(const oxhelper::CCommand& packet) {
  const std::uint8_t* data = packet.GetData();
  const std::uint32_t length = packet.GetLength();
  // The header length stands in the first two bytes, low byte first: 0x10 0x01 is 272. A packet
  // too short to hold it gets a length beyond its end, which fails the check below without reading
  // further.
  const std::uint32_t headerLength = length >= 2 ? static_cast<std::uint32_t>(data[0] | (data[1] << 8)) : length + 1;
  oxhelper::BCommand command;
  // The embedded command has to fill the rest of the packet exactly; a shorter read counts as an
  // error as well.
  const bool parsed = headerLength < length &&
                      command.TryDeserialize(data + headerLength, length - headerLength) == length - headerLength;
  if (!parsed) {
    oxhelper::LogText(L"StreamManagerIncoming::HandleDataStreamMetaCommand(): error deserializing embedded command", 300);
    return;
  }
  // No compression selector is installed: nothing takes a meta command.
  oxhelper::LogFormatted(
      boost::wformat(L"StreamManagerIncoming::HandleDataStreamMetaCommand(): unhandled cmdtype %1%") %
          static_cast<int>(command.GetCommandType()),
      200);
}

}  // namespace oxnetwork
