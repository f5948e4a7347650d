// The stream kinds beyond the regular and private streams, as a meeting and
// its participants drive them.
//
// Input: one byte of mode, then records of four bytes (an operation and
// three arguments).
// - Mode 0: a descriptor byte (private, cached, bucket, double-layered,
//   notify, synchronisation, the target's choice) and a cache-file byte (a
//   file that keeps its bytes, one of size 0, none, or one that cannot be
//   made; the reader's piece size) go through the stream factory, which must
//   refuse exactly what it should. Then the stream takes carrier commands of
//   the types 107, 116, 117, 118, 119 and 57 (any flags, lengths cut
//   anywhere), subscriptions, restarts, closes, synchronisations, departures
//   and completions among three participants; every data command's two
//   handlers must run exactly once in the end.
// - Mode 1: Store and GetPacketsAfter on a bucket storage (indexes beyond the
//   table's limit, restarts, unreadable commands), checked against a model
//   kept in a map.
// - Mode 2: a bucket subscriber with the active flow control: shares, any
//   acknowledgements, the clock moving.
// - Mode 3: pieces of any bytes into a replaying cached subscriber: what it
//   sends must be exactly the frames it took out of the buffer.
#include "fuzz/FuzzSupport.h"

#include "core/commands/BCommand.h"
#include "core/commands/CCommand.h"
#include "core/commands/DataStream.h"
#include "core/commands/MeetingBCommand.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "platform/Clock.h"
#include "tests/peers/wire/WireMeeting.h"
#include "tests/transport/streams/CacheFileDoubles.h"
#include "tests/transport/streams/StreamDoubles.h"
#include "transport/connection/AsioLibCategory.h"
#include "transport/streams/BucketStreamFlowControl.h"
#include "transport/streams/BucketStreamStorage.h"
#include "transport/streams/BucketStreamSubscriber.h"
#include "transport/streams/CachedStreamSubscriber.h"
#include "transport/streams/IStream.h"
#include "transport/streams/MeetingStreamCommands.h"
#include "transport/streams/PrioritizedCommand.h"
#include "transport/streams/PrioritizedCommandFactory.h"
#include "transport/streams/StreamFactory.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/system/error_code.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace oxfuzz::stream_kinds_fuzz {

namespace {

using oxtest::peers::WireBytesT;
using oxtest::transporttest::CacheFileFactories;
using oxtest::transporttest::KeepingStreamWriter;
using oxtest::transporttest::RecordingBroadcaster;
using oxtest::transporttest::StreamParticipant;

constexpr std::size_t kKindsFuzzMaxRecords = 500;
constexpr std::uint32_t kKindsFuzzStreamId = 15;
constexpr std::uint16_t kKindsFuzzTypes[] = {107, 116, 117, 118, 119, 57};

void KindsFuzzCheck(bool condition) {
  if (!condition) std::abort();
}

struct KindsFuzzRecord {
  std::uint8_t op = 0;
  std::uint8_t a = 0;
  std::uint8_t b = 0;
  std::uint8_t c = 0;
};

std::vector<KindsFuzzRecord> KindsFuzzRecords(const std::uint8_t* data, std::size_t size) {
  std::vector<KindsFuzzRecord> records;
  for (std::size_t at = 0; at + 4 <= size && records.size() < kKindsFuzzMaxRecords; at += 4) {
    records.push_back({data[at], data[at + 1], data[at + 2], data[at + 3]});
  }
  return records;
}

// A carrier command of one of the types, its body the kit's for the data
// types (cut to `cut` bytes when asked), else `length` bytes.
oxhelper::CCommand KindsFuzzCommand(std::uint16_t type, std::uint16_t flags, std::uint32_t packet, std::size_t length,
                                    bool cutShort, std::size_t cut) {
  WireBytesT body;
  if (oxtest::peers::WireDataStreamHeaderSize(type) != 0) {
    oxtest::peers::WireDataStreamHeader header;
    header.flags = flags;
    header.packetNumber = packet;
    header.streamId = kKindsFuzzStreamId;
    header.bucketId = packet % 5;
    header.attachedLength = static_cast<std::uint32_t>(length / 2);
    body = oxtest::peers::WireDataStreamBody(type, header, WireBytesT(length, static_cast<std::uint8_t>(packet)));
  } else {
    body.assign(length, static_cast<std::uint8_t>(flags));
  }
  if (cutShort && cut < body.size()) body.resize(cut);
  return oxhelper::CCommand(type, body.data(), static_cast<std::uint32_t>(body.size()));
}

// ---- mode 0: streams made by the factory ----

class KindsFuzzWorld {
 public:
  KindsFuzzWorld(std::uint8_t descriptorByte, std::uint8_t fileByte) {
    for (int i = 0; i < 3; ++i) {
      m_participants.push_back(std::make_unique<StreamParticipant>(
          oxhelper::ParticipantIdentifier(i + 1, 100000000 + i)));
    }
    oxhelper::DataStream descriptor;
    descriptor.m_sourceParticipant = m_participants[0]->id;
    descriptor.m_streamId = kKindsFuzzStreamId;
    descriptor.m_private = (descriptorByte & 0x01) != 0;
    descriptor.m_cached = (descriptorByte & 0x02) != 0;
    descriptor.m_bucket = (descriptorByte & 0x04) != 0;
    descriptor.m_doubleLayered = (descriptorByte & 0x08) != 0;
    const bool notify = (descriptorByte & 0x10) != 0;
    const bool synchronisation = (descriptorByte & 0x20) != 0;

    m_files = std::make_shared<CacheFileFactories>(m_io.get_executor());
    const int fileKind = fileByte & 0x03;
    m_files->writer = std::make_shared<KeepingStreamWriter>(fileKind == 0);
    m_files->writerOutcome = fileKind == 2   ? CacheFileFactories::Outcome::None
                             : fileKind == 3 ? CacheFileFactories::Outcome::Throw
                                             : CacheFileFactories::Outcome::Make;
    m_files->piece = 64 + (fileByte >> 2) * 16;
    oxasiolib::StreamFactory factory(9, m_commands, m_files, m_files, m_io.get_executor());

    oxhelper::ParticipantIdentifier target = m_participants[1]->id;
    std::weak_ptr<oxasiolib::IPrioritizedSender> targetSender = m_participants[1]->sender;
    bool targetValid = true;
    switch (descriptorByte >> 6) {
      case 1: targetSender.reset(); targetValid = false; break;
      case 2: target = m_participants[0]->id; targetSender = m_participants[0]->sender; targetValid = false; break;
      case 3: target = oxhelper::ParticipantIdentifier(); targetValid = false; break;
      default: break;
    }
    oxhelper::BCommand request = oxasiolib::MakeRegisterStreamCommand(descriptor);
    if (synchronisation) request.AddParamBool(oxhelper::MeetingParam::Synchronisation, true);
    m_stream = factory.CreateStream(m_participants[0]->remote, target, targetSender, descriptor, request, notify);

    bool refused = false;
    if (descriptor.m_private) {
      refused = !targetValid && notify;
    } else if (descriptor.m_cached) {
      refused = fileKind >= 2;
    }
    KindsFuzzCheck((m_stream == nullptr) == refused);
    // A refusal is answered once when the meeting answers; a synchronised
    // cached stream asks its source to restart; nothing else is sent yet.
    const bool restarts = m_stream && descriptor.m_cached && !descriptor.m_private && synchronisation;
    KindsFuzzCheck(m_participants[0]->remote->Sends().size() == ((refused && notify) || restarts ? 1u : 0u));
  }

  bool HasStream() const { return m_stream != nullptr; }

  void Apply(const KindsFuzzRecord& r) {
    const std::size_t k = r.a % m_participants.size();
    StreamParticipant& participant = *m_participants[k];
    const bool notify = (r.b & 0x01) != 0;
    switch (r.op % 10) {
      case 0:
      case 1: Data(r); break;
      case 2: m_stream->AddSubscriber(participant.sender, participant.id, {}, notify); break;
      case 3: m_stream->RemoveSubscriber(participant.sender, {}, notify); break;
      case 4:
        if (notify) {
          m_stream->Restart();
        } else {
          m_stream->RepeatRestartNotice();
        }
        break;
      case 5: m_stream->Close(m_broadcaster, notify); break;
      case 6:
        if (participant.remote) m_stream->Synchronize(participant.remote);
        break;
      case 7:
        if (notify) {
          participant.sender.reset();  // left the meeting, not yet removed
        } else {
          Complete(k, oxasiolib::AsioLib_RemoteSessionEnding);
          participant.remote.reset();  // the session ended
        }
        break;
      case 8: Complete(k, notify ? oxasiolib::AsioLib_ConnectionClosing : 0); break;
      case 9: Run(); break;
    }
    const auto subscribers = m_stream->GetSubscribers();
    KindsFuzzCheck(subscribers.size() <= m_participants.size());
  }

  void Finish() {
    for (std::size_t k = 0; k < m_participants.size(); ++k) Complete(k, 0);
    Run();
    for (std::size_t k = 0; k < m_participants.size(); ++k) Complete(k, 0);
    Run();
    for (const auto& counts : m_completions) KindsFuzzCheck(counts[0] == 1 && counts[1] == 1);
    KindsFuzzCheck(m_stream->GetReceivedCount() <= m_completions.size());
  }

 private:
  void Data(const KindsFuzzRecord& r) {
    const std::uint16_t type = kKindsFuzzTypes[r.a % std::size(kKindsFuzzTypes)];
    const std::size_t index = m_completions.size();
    m_completions.push_back({0, 0});
    auto count = [this, index](int which) {
      return [this, index, which](const boost::system::error_code&) {
        KindsFuzzCheck(++m_completions[index][static_cast<std::size_t>(which)] == 1);
      };
    };
    const auto command = KindsFuzzCommand(type, static_cast<std::uint16_t>(r.b | ((r.a & 0x40) << 2)),
                                          static_cast<std::uint32_t>(index), r.c % 48, (r.a & 0x80) != 0, r.c % 26);
    m_stream->HandleIncomingCommand(command, count(0), count(1));
  }

  // Completes every send participant k's connection holds.
  void Complete(std::size_t k, int error) {
    if (const auto& remote = m_participants[k]->remote) {
      oxtest::transporttest::CompleteSends(
          *remote, error != 0 ? oxasiolib::MakeAsioLibError(error) : boost::system::error_code());
    }
  }

  // Runs what was posted: completions and the readers' pieces. A replay that
  // keeps asking for pieces of a file that does not grow is a fault.
  void Run() {
    m_io.restart();
    std::size_t handlers = 0;
    while (m_io.poll_one() > 0) KindsFuzzCheck(++handlers < 100'000);
  }

  boost::asio::io_context m_io;
  std::vector<std::unique_ptr<StreamParticipant>> m_participants;
  std::shared_ptr<oxasiolib::PrioritizedCommandFactory> m_commands =
      std::make_shared<oxasiolib::PrioritizedCommandFactory>();
  std::shared_ptr<CacheFileFactories> m_files;
  RecordingBroadcaster m_broadcaster;
  std::shared_ptr<oxasiolib::IStream> m_stream;
  std::vector<std::array<int, 2>> m_completions;
};

void RunStreams(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return;
  KindsFuzzWorld world(data[0], data[1]);
  if (!world.HasStream()) return;
  for (const KindsFuzzRecord& record : KindsFuzzRecords(data + 2, size - 2)) world.Apply(record);
  world.Finish();
}

// ---- mode 1: the bucket storage against a model ----

class KindsFuzzStorageModel {
 public:
  // A stored command as (serial, flags).
  using Packet = std::pair<std::uint32_t, std::uint16_t>;

  void Store(std::uint32_t index, std::uint16_t flags, std::uint32_t serial) {
    if ((flags & 0x08) != 0) {
      m_slots.clear();
      m_pending.clear();
      m_restartMark = m_completed;
    }
    m_pending.push_back({index, {serial, flags}});
    if ((flags & 0x10) == 0) return;
    ++m_completed;
    for (const auto& [slotIndex, packet] : m_pending) {
      auto& slot = m_slots[slotIndex];
      if (slot.first != m_completed) slot = {m_completed, {}};
      slot.second.push_back(packet);
    }
    m_pending.clear();
  }

  std::vector<Packet> After(std::uint32_t n) const {
    std::vector<Packet> packets;
    for (const auto& [index, slot] : m_slots) {
      if (slot.first > n) packets.insert(packets.end(), slot.second.begin(), slot.second.end());
    }
    if (packets.empty()) return packets;
    for (auto& packet : packets) packet.second &= static_cast<std::uint16_t>(~0x1F);
    if (m_restartMark >= n) packets.front().second |= 0x08;
    if (n == 0) packets.front().second |= 0x01;
    packets.back().second |= 0x10;
    return packets;
  }

  std::uint32_t Completed() const { return m_completed; }
  bool StoredButNoPending() const { return m_pending.empty() && !m_slots.empty(); }

 private:
  std::map<std::uint32_t, std::pair<std::uint32_t, std::vector<Packet>>> m_slots;
  std::vector<std::pair<std::uint32_t, Packet>> m_pending;
  std::uint32_t m_completed = 0;
  std::uint32_t m_restartMark = 0;
};

void RunStorage(const std::uint8_t* data, std::size_t size) {
  oxasiolib::BucketStreamStorage storage;
  KindsFuzzStorageModel model;
  std::uint32_t serial = 0;
  for (const KindsFuzzRecord& r : KindsFuzzRecords(data, size)) {
    if (r.op % 3 != 2) {
      const std::uint32_t index = r.a | ((r.b & 0x07u) << 8);
      const auto flags = static_cast<std::uint16_t>((r.c & 0x1F) | ((r.c & 0x20) << 3));
      const std::uint16_t type = (r.op & 0x08) != 0 ? 107 : (r.op & 0x04) != 0 ? 119 : 116;
      const bool cut = (r.op & 0x10) != 0;
      oxtest::peers::WireDataStreamHeader header;
      header.flags = flags;
      header.streamId = kKindsFuzzStreamId;
      header.bucketId = index;
      header.packetNumber = ++serial;
      WireBytesT payload(4);
      std::memcpy(payload.data(), &serial, 4);
      WireBytesT body = oxtest::peers::WireDataStreamBody(type, header, payload);
      if (cut) body.resize(body.size() - 5);  // the header itself is cut short
      storage.Store(oxhelper::CCommand(type, body.data(), static_cast<std::uint32_t>(body.size())));
      if (type != 107 && !cut && index < oxasiolib::BucketStreamStorage::kBucketIndexLimit) {
        model.Store(index, flags, serial);
      }
    } else {
      const std::uint32_t n = r.a % (model.Completed() + 2);
      std::vector<KindsFuzzStorageModel::Packet> read;
      for (const auto& packet : storage.GetPacketsAfter(n)) {
        const auto kit = oxtest::peers::ReadWireDataStreamBody(
            packet.GetCommandType(), WireBytesT(packet.GetData(), packet.GetData() + packet.GetLength()));
        KindsFuzzCheck(kit.has_value() && kit->payload.size() == 4);
        std::uint32_t stored = 0;
        std::memcpy(&stored, kit->payload.data(), 4);
        read.emplace_back(stored, kit->header.flags);
      }
      KindsFuzzCheck(read == model.After(n));
    }
    KindsFuzzCheck(storage.GetCount() == model.Completed());
    KindsFuzzCheck(storage.HasStoredButNoPending() == model.StoredButNoPending());
  }
}

// ---- mode 2: a bucket subscriber's flow control ----

void RunAcknowledgements(const std::uint8_t* data, std::size_t size) {
  auto clock = std::make_shared<oxplatform::ManualClock>(0);
  StreamParticipant participant(oxhelper::ParticipantIdentifier(1, 100000000));
  participant.remote->keep = false;
  oxasiolib::BucketStreamSubscriber subscriber(participant.sender, participant.id,
                                               std::make_unique<oxasiolib::BucketStreamFlowControl>(clock, 0.8f));
  int completions = 0;
  int shares = 0;
  auto note = [&completions](const boost::system::error_code&) { ++completions; };
  for (const KindsFuzzRecord& r : KindsFuzzRecords(data, size)) {
    const std::uint32_t value = r.a | (static_cast<std::uint32_t>(r.b) << 8) | (static_cast<std::uint32_t>(r.c) << 16);
    switch (r.op % 4) {
      case 0: {
        // Shares of any size, some without header; those the subscriber cannot send complete at once.
        const std::uint16_t type = kKindsFuzzTypes[(r.op >> 2) % std::size(kKindsFuzzTypes)];
        const auto command = KindsFuzzCommand(type, r.c, r.a | (r.b << 8), (r.op >> 4) * 1024u, (r.b & 0x80) != 0,
                                              r.b % 24);
        ++shares;
        const int before = completions;
        subscriber.Send(std::make_shared<oxasiolib::PrioritizedCommand>(command, 128, 0, 0, false,
                                                                        kKindsFuzzStreamId, note, nullptr));
        KindsFuzzCheck(completions - before <= 1);
        break;
      }
      case 1: {
        WireBytesT body = oxtest::peers::WireBucketStreamAckBody({r.a, kKindsFuzzStreamId, value * 97u});
        body.resize(r.op >> 4);
        subscriber.HandleAcknowledgement(
            oxhelper::CCommand((r.op & 0x04) != 0 ? 116 : 117, body.data(), static_cast<std::uint32_t>(body.size())));
        break;
      }
      case 2: clock->AdvanceMicroseconds(static_cast<std::int64_t>(value) * ((r.op >> 2) + 1)); break;
      case 3:
        if (subscriber.IsReady()) KindsFuzzCheck(subscriber.GetRemainingPause() == 0);
        break;
    }
  }
  KindsFuzzCheck(completions <= shares);
}

// ---- mode 3: pieces of a cache file into a replaying subscriber ----

void RunPieces(const std::uint8_t* data, std::size_t size) {
  StreamParticipant participant(oxhelper::ParticipantIdentifier(1, 100000000));
  auto writer = std::make_shared<KeepingStreamWriter>();
  writer->ClaimExtra(0xFFFFFF);
  auto subscriber = std::make_shared<oxasiolib::CachedStreamSubscriber>(
      participant.sender, participant.id, std::make_shared<oxasiolib::PrioritizedCommandFactory>(), writer, 90,
      kKindsFuzzStreamId, true);
  subscriber->SetReader(nullptr);
  boost::asio::streambuf buffer;
  std::size_t at = 0;
  while (at < size) {
    const std::size_t length = std::min<std::size_t>(data[at], size - at - 1);
    ++at;
    auto space = buffer.prepare(length);
    if (length != 0) std::memcpy(space.data(), data + at, length);
    buffer.commit(length);
    at += length;
    const std::size_t held = buffer.size();
    const std::size_t sentBefore = participant.sender->Count();
    subscriber->FileWasRead(buffer);
    std::size_t replayed = 0;
    {
      std::lock_guard lock(participant.sender->mutex);
      for (std::size_t i = sentBefore; i < participant.sender->commands.size(); ++i) {
        replayed += participant.sender->commands[i]->command.GetSizeV1();
      }
    }
    // Exactly the frames taken out, or (a frame of another start) nothing and an empty buffer.
    KindsFuzzCheck(replayed == held - buffer.size() || (replayed == 0 && buffer.size() == 0));
    KindsFuzzCheck(buffer.size() <= held);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging();
  (void)quiet;
  if (size < 1 || size > 100000) return 0;
  switch (data[0] % 4) {
    case 0: RunStreams(data + 1, size - 1); break;
    case 1: RunStorage(data + 1, size - 1); break;
    case 2: RunAcknowledgements(data + 1, size - 1); break;
    case 3: RunPieces(data + 1, size - 1); break;
  }
  return 0;
}

}  // namespace oxfuzz::stream_kinds_fuzz
