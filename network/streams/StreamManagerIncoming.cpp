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

namespace oxnetwork {

namespace {

bool IsValidIncomingCompression(std::uint32_t compression) { return compression >= 1 && compression <= 8; }

std::wstring WidenFailureText(const char* text) {
  std::wstring wide;
  for (const char* p = text; *p; ++p) wide.push_back(static_cast<unsigned char>(*p));
  return wide;
}

}  // namespace

std::shared_ptr<StreamManagerIncoming> StreamManagerIncoming::Create(
    const std::shared_ptr<OXSessionInformation>& session, boost::asio::io_context& io, DeliveryTarget target) {
  return std::shared_ptr<StreamManagerIncoming>(new StreamManagerIncoming(session, io, std::move(target)));
}

StreamManagerIncoming::StreamManagerIncoming(const std::shared_ptr<OXSessionInformation>& session,
                                             boost::asio::io_context& io, DeliveryTarget target)
    : m_session(session), m_strand(boost::asio::make_strand(io)), m_target(std::move(target)) {}

StreamManagerIncoming::~StreamManagerIncoming() = default;

std::uint32_t StreamManagerIncoming::SessionId() const {
  const std::shared_ptr<OXSessionInformation> session = m_session.lock();
  return session ? session->GetSessionID() : 0;
}

// ---- registration ----------------------------------------------------------

std::shared_ptr<StreamManagerIncoming::DataStreamIn> StreamManagerIncoming::StreamRegistered(
    const oxhelper::BCommand& registration, const std::vector<std::uint8_t>& sessionKey) {
  const std::uint32_t streamId = registration.GetParamUInt(3).second;
  if (FindStream(streamId)) {
    oxhelper::LogFormatted(boost::wformat(L"CStreamManager::StreamRegistered: stream with ID=%1% already exists!") %
                               streamId,
                           300);
    return nullptr;
  }
  const auto compression = static_cast<std::uint32_t>(registration.GetParamInt(105).second);
  if (!IsValidIncomingCompression(compression)) {
    oxhelper::LogFormatted(
        boost::wformat(L"CStreamManager::StreamRegistered: stream with ID=%1% has invalid compression %2%") %
            streamId % compression,
        300);
    return nullptr;
  }
  const bool doubleLayered = registration.GetParamBool(112).second;
  auto stream = std::make_shared<DataStreamIn>(sessionKey, compression, doubleLayered);
  stream->m_prioritizedCommand = registration.GetParamBool(103).second;
  ReadStreamParameters(registration, *stream);

  bool inserted = false;
  {
    std::lock_guard lock(m_streamsMutex);
    inserted = m_streams.try_emplace(streamId, stream).second;
  }
  if (!inserted) {
    // Registered by another thread meanwhile: the first stays.
    oxhelper::LogFormatted(boost::wformat(L"CStreamManager::StreamRegistered: stream with ID=%1% already exists!") %
                               streamId,
                           300);
    return nullptr;
  }
  // Inserted first, adopted after: a packet that the strand anticipates in
  // between finds the stream when it looks again and adopts its cache itself.
  AdoptAnticipated(stream);
  return stream;
}

void StreamManagerIncoming::ReadStreamParameters(const oxhelper::BCommand& registration, oxhelper::DataStream& stream) {
  const oxhelper::ByteArrayTuple source = registration.GetParam(1);
  stream.m_sourceParticipant = oxhelper::ParticipantIdentifier::FromParamValue(source.first, source.second.get());
  stream.m_streamId = registration.GetParamUInt(3).second;
  stream.m_streamType = static_cast<std::uint32_t>(registration.GetParamInt(100).second);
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

void StreamManagerIncoming::StreamUnregistered(std::uint32_t streamId) {
  std::shared_ptr<DataStreamIn> removed;  // destroyed after the lock
  std::lock_guard lock(m_streamsMutex);
  if (auto it = m_streams.find(streamId); it != m_streams.end()) {
    removed = std::move(it->second);
    m_streams.erase(it);
  }
}

std::shared_ptr<StreamManagerIncoming::DataStreamIn> StreamManagerIncoming::FindStream(std::uint32_t streamId) const {
  std::lock_guard lock(m_streamsMutex);
  const auto it = m_streams.find(streamId);
  return it == m_streams.end() ? nullptr : it->second;
}

std::size_t StreamManagerIncoming::GetAnticipatedStreams() const {
  std::lock_guard lock(m_anticipationMutex);
  return m_anticipated.size();
}

std::uint64_t StreamManagerIncoming::GetAnticipatedBytes() const {
  std::lock_guard lock(m_anticipationMutex);
  return m_anticipatedBytes;
}

std::optional<oxhelper::CCommand> StreamManagerIncoming::TakeReleasableLocked(DataStreamIn& stream) {
  if (!stream.m_subscribed || stream.m_cache->IsEmpty()) return std::nullopt;
  if (!stream.m_cache->StartsWithStreamStart() &&
      stream.m_cache->FirstPacketNumber() != stream.m_lastPacketNumber + 1) {
    return std::nullopt;
  }
  return stream.m_cache->PopFront();
}

void StreamManagerIncoming::AdoptAnticipated(const std::shared_ptr<DataStreamIn>& stream) {
  std::shared_ptr<CPacketCache> kept;
  {
    std::lock_guard lock(m_anticipationMutex);
    if (auto it = m_anticipated.find(stream->m_streamId); it != m_anticipated.end()) {
      kept = std::move(it->second);
      m_anticipatedBytes -= kept->GetTotalSize();
      m_anticipated.erase(it);
    }
  }
  if (!kept) return;
  std::optional<oxhelper::CCommand> release;
  {
    std::lock_guard guard(*stream->m_mutex);
    if (stream->m_cache->IsEmpty()) {
      stream->m_cache = std::move(kept);
    } else {
      while (!kept->IsEmpty()) stream->m_cache->Add(kept->PopFront());
    }
    release = TakeReleasableLocked(*stream);
  }
  if (release) PostIncomingStreamCommand(*release);
}

void StreamManagerIncoming::StreamSubscribed(std::uint32_t streamId, bool subscribed) {
  const std::shared_ptr<DataStreamIn> stream = FindStream(streamId);
  if (!stream) return;
  std::optional<oxhelper::CCommand> release;
  {
    std::lock_guard guard(*stream->m_mutex);
    stream->m_parser->Clear();
    stream->m_subscribed = subscribed;
    release = TakeReleasableLocked(*stream);
  }
  if (release) PostIncomingStreamCommand(*release);
}

void StreamManagerIncoming::ChangeStreamCompression(std::uint32_t streamId, std::uint32_t compression) {
  const std::shared_ptr<DataStreamIn> stream = FindStream(streamId);
  if (!stream || !IsValidIncomingCompression(compression)) return;
  std::shared_ptr<oxhelper::IBCommandParser> old;  // destroyed after the guard
  std::lock_guard guard(*stream->m_mutex);
  stream->m_compression = compression;
  old = std::exchange(stream->m_parser, DataStreamIn::MakeParser(compression, stream->m_doubleLayered));
}

// ---- packets ---------------------------------------------------------------

void StreamManagerIncoming::PostIncomingStreamCommand(const oxhelper::CCommand& packet) {
  std::shared_ptr<OXSessionInformation> session = m_session.lock();
  if (!session) return;
  auto copy = std::make_shared<oxhelper::CCommand>(packet);
  boost::asio::post(m_strand, [self = shared_from_this(), session = std::move(session), copy]() {
    self->IncomingStreamCommand(*copy, false);
  });
}

void StreamManagerIncoming::EndSession(const boost::wformat& line) {
  m_ended = true;
  oxhelper::LogFormatted(line, 400);
  if (const std::shared_ptr<OXSessionInformation> session = m_session.lock()) session->EndSession(0);
}

StreamManagerIncoming::CapResult StreamManagerIncoming::Anticipate(const oxhelper::CCommand& packet,
                                                                    std::uint32_t streamId) {
  std::lock_guard lock(m_anticipationMutex);
  auto it = m_anticipated.find(streamId);
  if (it == m_anticipated.end()) {
    if (m_anticipated.size() >= kMaxAnticipatedStreams) return CapResult::kAnticipation;
    it = m_anticipated.emplace(streamId, std::make_shared<CPacketCache>()).first;
  }
  CPacketCache& cache = *it->second;
  if (m_anticipatedBytes + packet.GetLength() > kMaxAnticipatedBytes) return CapResult::kAnticipation;
  if (cache.GetTotalSize() + packet.GetLength() > kMaxStreamCacheBytes) return CapResult::kStream;
  const std::uint64_t before = cache.GetTotalSize();
  cache.Add(packet);
  m_anticipatedBytes = m_anticipatedBytes - before + cache.GetTotalSize();
  return CapResult::kKept;
}

void StreamManagerIncoming::IncomingStreamCommand(oxhelper::CCommand& packet, bool fromCache) {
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
  if (attached > payload.size()) {
    oxhelper::LogFormatted(boost::wformat(L"CStreamManager[%1%]::IncomingStreamCommand(): attached length %2% exceeds "
                                          L"payload %3%, packet dropped") %
                               sessionId % attached % payload.size(),
                           300);
    return;
  }
  if (bucket && bucketId >= kBucketIdLimit) {
    EndSession(boost::wformat(L"CStreamManager[%1%]::IncomingStreamCommand(): stream %2% bucket ID %3% out of range, "
                              L"session ended") %
               sessionId % streamId % bucketId);
    return;
  }

  std::shared_ptr<DataStreamIn> stream = FindStream(streamId);
  if (!stream) {
    oxhelper::LogFormatted(
        boost::wformat(L"CStreamManager[%1%]::IncomingStreamCommand(): anticipating streamID=%2%!") % sessionId %
            streamId,
        200);
    switch (Anticipate(packet, streamId)) {
      case CapResult::kKept:
        break;
      case CapResult::kStream:
        EndStreamCap(sessionId, streamId);
        return;
      case CapResult::kAnticipation:
        EndSession(boost::wformat(L"CStreamManager[%1%]::IncomingStreamCommand(): anticipation of stream %2% past %3% "
                                  L"streams or %4% bytes, session ended") %
                   sessionId % streamId % kMaxAnticipatedStreams % kMaxAnticipatedBytes);
        return;
    }
    // Registered meanwhile: its registration may have looked before this packet was kept.
    if (std::shared_ptr<DataStreamIn> registered = FindStream(streamId)) AdoptAnticipated(registered);
    return;
  }

  enum class Next { kNone, kDrain, kMeta, kDeliver } next = Next::kNone;
  bool capPassed = false;
  std::vector<std::shared_ptr<oxhelper::BCommand>> commands;
  std::optional<std::string> failure;
  oxhelper::ParticipantIdentifier source;
  {
    std::lock_guard guard(*stream->m_mutex);
    source = stream->m_sourceParticipant;
    const auto keep = [&]() {
      if (stream->m_cache->GetTotalSize() + packet.GetLength() > kMaxStreamCacheBytes) {
        capPassed = true;
      } else {
        stream->m_cache->Add(packet);
      }
    };
    if (!stream->m_subscribed) {
      oxhelper::LogFormatted(boost::wformat(L"CStreamManager[%1%]::IncomingStreamCommand(): storing packet for "
                                            L"unsubscribed stream %2% (packetID = %3%, lastPacket = %4%)") %
                                 sessionId % streamId % number % stream->m_lastPacketNumber,
                             200);
      keep();
    } else if (stream->m_waitingForRestart && (flags & DataStreamFlag::kRestart) == 0) {
      // Dropped: the stream's parse was lost; only a restart resumes it.
    } else {
      std::shared_ptr<oxhelper::IBCommandParser> parser = stream->m_parser;
      if (bucket) {
        if (flags & DataStreamFlag::kBucketRestart) stream->m_layerParsers.clear();
        while (stream->m_layerParsers.size() <= bucketId) {
          stream->m_layerParsers.push_back(
              DataStreamIn::MakeParser(stream->m_compression, type == kCmdDataBucketStreamDoubleLayered));
        }
        parser = stream->m_layerParsers[bucketId];
      }
      bool process = false;
      if (flags & DataStreamFlag::kRestart) {
        parser->Reset();
        stream->m_cache->DropUpTo(number);
        stream->m_lastPacketNumber = number;
        stream->m_waitingForRestart = false;
        process = true;
      } else if (number == stream->m_lastPacketNumber + 1) {
        stream->m_lastPacketNumber = number;
        process = true;
      } else if (number > stream->m_lastPacketNumber + 1) {
        keep();
        next = Next::kDrain;
      } else {
        oxhelper::LogFormatted(
            boost::wformat(L"CStreamManager[%1%]::IncomingStreamCommand(): dropped packetID=%2% from stream %3%") %
                sessionId % number % streamId,
            100);
      }
      if (process && (flags & DataStreamFlag::kMeta)) {
        next = Next::kMeta;
      } else if (process) {
        next = Next::kDeliver;
        parser->AddFlags(flags);
        const std::uint32_t headerLength = header->GetHeaderLength();
        if ((flags & DataStreamFlag::kPlain) == 0) {
          std::uint8_t* enciphered = packet.GetData() + headerLength + attached;
          const auto length = static_cast<std::uint32_t>(payload.size() - attached);
          const std::uint64_t resync =
              header->GetSequenceNumber() | (static_cast<std::uint64_t>(streamId) << 32);
          if (!stream->m_hasKey || !stream->m_cipher.Decrypt(enciphered, length, resync)) {
            failure = "no key to decipher";
          }
        }
        if (!failure) {
          try {
            parser->AddData(packet.GetData() + headerLength, static_cast<std::uint32_t>(payload.size()), attached);
            while (std::shared_ptr<oxhelper::BCommand> command = parser->Parse()) commands.push_back(std::move(command));
          } catch (const std::exception& e) {
            failure = e.what();
          }
        }
        if (failure) {
          parser->Clear();
          parser->Reset();
          stream->m_cache->Clear();
          stream->m_waitingForRestart = true;
        } else if (bucket && (flags & DataStreamFlag::kReportDelivery)) {
          for (const auto& layer : stream->m_layerParsers) layer->Reset();
        }
      }
    }
  }

  if (capPassed) {
    EndStreamCap(sessionId, streamId);
    return;
  }
  if (failure) {
    oxhelper::LogFormatted(boost::wformat(L"CStreamManager[%1%]::IncomingStreamCommand(): stream %2% does not parse "
                                          L"(%3%), waiting for a restart") %
                               sessionId % streamId % WidenFailureText(failure->c_str()),
                           300);
  }
  switch (next) {
    case Next::kNone:
      return;
    case Next::kDrain:
      Drain(stream);
      return;
    case Next::kMeta:
      HandleDataStreamMetaCommand(packet);
      break;
    case Next::kDeliver:
      for (const auto& command : commands) {
        command->SetSourceParticipant(source);
        command->SetStreamId(static_cast<std::int32_t>(streamId));
        if (bucket) command->SetBucketId(static_cast<std::int32_t>(bucketId));
        if (m_target) m_target(*command);
      }
      break;
  }
  if (!fromCache) Drain(stream);
}

void StreamManagerIncoming::EndStreamCap(std::uint32_t sessionId, std::uint32_t streamId) {
  EndSession(boost::wformat(L"CStreamManager[%1%]::IncomingStreamCommand(): stream %2% holds more than %3% bytes, "
                            L"session ended") %
             sessionId % streamId % kMaxStreamCacheBytes);
}

void StreamManagerIncoming::Drain(const std::shared_ptr<DataStreamIn>& stream) {
  std::vector<oxhelper::CCommand> packets;
  {
    std::lock_guard guard(*stream->m_mutex);
    if (!stream->m_subscribed) return;
    std::uint32_t expected = stream->m_lastPacketNumber + 1;
    while (!stream->m_cache->IsEmpty() && stream->m_cache->FirstPacketNumber() == expected) {
      packets.push_back(stream->m_cache->PopFront());
      ++expected;
    }
  }
  for (oxhelper::CCommand& packet : packets) {
    if (m_ended) return;
    IncomingStreamCommand(packet, true);
  }
}

void StreamManagerIncoming::HandleDataStreamMetaCommand(const oxhelper::CCommand& packet) {
  const std::uint8_t* data = packet.GetData();
  const std::uint32_t length = packet.GetLength();
  const std::uint32_t headerLength = length >= 2 ? static_cast<std::uint32_t>(data[0] | (data[1] << 8)) : length + 1;
  oxhelper::BCommand command;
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
