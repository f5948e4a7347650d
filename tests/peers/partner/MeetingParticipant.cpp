/*
 * Sends a participant's meeting commands and stream data through the leg's callback and keeps a
 * record of what the device sent back. Outgoing meeting commands pass through Send, which numbers
 * them, and WaitForAnswer looks for that number in the record. FromDevice parses a carrier
 * command, stores it and wakes the waiters. One mutex guards the record, the numbering and the
 * encoders. Readers work by position, counted over everything that came; taking data packets out
 * shifts the stored indices, and released_ and dropped_ make up for that.
 */
#include "tests/peers/partner/MeetingParticipant.h"

#include <algorithm>
#include <utility>

namespace oxtest::peers {

MeetingParticipant::MeetingParticipant(Options options, SendFrame send, QueuedBytes queued)
    : options_(std::move(options)), send_(std::move(send)), queued_(std::move(queued)) {}

bool MeetingParticipant::Carries(std::uint16_t type) {
  return type == kWireMeetingControl || type == kWireDataStream || type == kWireDataBucketStream ||
         type == kWireDataBucketStreamAck || type == kWireDataStreamDoubleLayered ||
         type == kWireDataBucketStreamDoubleLayered;
}

std::uint32_t MeetingParticipant::Send(WireBCommand command) {
  std::uint32_t number = 0;
  {
    // The lock covers the number alone. The callback below runs without it, so a leg that delivers
    // an answer at once can enter FromDevice without a deadlock.
    std::lock_guard lock(mutex_);
    number = nextNumber_++;
  }
  command.SetUInt(kCommandNumber, number);
  // A Source the caller has set stays, which lets a test speak for another participant.
  if (!command.params.count(kWireMeetingSource)) WireSetParticipant(command, kWireMeetingSource, options_.self);
  if (send_) send_(static_cast<std::uint8_t>(kWireMeetingControl), command.Serialize());
  return number;
}

std::uint32_t MeetingParticipant::Join() {
  WireBCommand add(kAddParticipant, kWireMeetingClass);
  add.SetUInt(kWireMeetingFlag, static_cast<std::uint32_t>(options_.roles));
  WireSetBool(add, 102, true);
  return Send(std::move(add));
}

// Sends one or two commands. The number returned is that of the finishing one, so a wait for its
// answer does not stop at the answer to the name record.
std::uint32_t MeetingParticipant::FinishManagerHandOver(WireParticipant to) {
  if (!options_.name.empty()) {
    // Its own record first: manager command "change participant" with its
    // identifier, roles, visibility and name (a text of 16-bit units,
    // little-endian, ended by a zero unit).
    WireBCommand record(kManagerCommand, kWireMeetingClass);
    record.params[100] = {kChangeParticipant};
    record.SetUInt(101, 3);
    record.SetUInt(4, 0);
    WireSetParticipant(record, 2, to);
    WireSetParticipant(record, 120, options_.self);
    record.SetUInt(121, static_cast<std::uint32_t>(options_.roles));
    WireSetBool(record, 123, true);
    WireBytesT& name = record.params[124];
    // Each char becomes one unit with a zero high byte, which is right for ASCII only: "Al" gives
    // 41 00 6C 00 and then the zero unit 00 00.
    for (const char c : options_.name) {
      name.push_back(static_cast<std::uint8_t>(c));
      name.push_back(0);
    }
    name.insert(name.end(), {0, 0});
    Send(std::move(record));
  }
  WireBCommand finished(kManagerCommand, kWireMeetingClass);
  finished.params[100] = {kInitialisationState};  // the code, one byte
  finished.SetUInt(101, 3);                        // validated by the owner
  finished.SetUInt(4, 0);                          // no error
  WireSetParticipant(finished, 2, to);             // the destination
  finished.SetUInt(180, 2);                        // initialisation finished
  return Send(std::move(finished));
}

std::uint32_t MeetingParticipant::RegisterStream(WireStreamDescriptor descriptor) {
  // Whatever source the caller filled in is replaced, so a stream is always registered as this
  // participant's own.
  descriptor.source = options_.self;
  return Send(WireRegisterStream(descriptor));
}

std::uint32_t MeetingParticipant::Subscribe(std::uint32_t streamId, bool subscribed) {
  return Send(WireSubscribeStream(streamId, options_.self, subscribed));
}

std::uint32_t MeetingParticipant::SendMeetingCommand(WireBCommand command) { return Send(std::move(command)); }

void MeetingParticipant::SendData(std::uint32_t streamId, const WireBCommand& command, std::uint32_t compression) {
  const WireBytesT wireForm = command.Serialize();
  SendWireForm(streamId, wireForm.data(), wireForm.size(), compression);
}

void MeetingParticipant::SendWireForm(std::uint32_t streamId, const std::uint8_t* wireForm, std::size_t size,
                                      std::uint32_t compression) {
  std::vector<streamcodec::Bytes> packets;
  {
    std::lock_guard lock(mutex_);
    // The encoder is made at the stream's first use and kept, since it carries the packet
    // numbering on. The compression therefore counts only in that first call; later values for the
    // same stream have no effect.
    std::unique_ptr<streamcodec::StreamEncoder>& encoder = encoders_[streamId];
    if (!encoder) encoder = std::make_unique<streamcodec::StreamEncoder>(options_.key, streamId, compression);
    packets = encoder->EncodeWireForm(wireForm, size, options_.maxPacket);
  }
  for (streamcodec::Bytes& packet : packets) {
    if (send_) send_(static_cast<std::uint8_t>(kWireDataStream), std::move(packet));
  }
}

// The copy is a temporary, so this picks the overload that takes the body and does not call
// itself.
void MeetingParticipant::FromDevice(std::uint16_t type, const WireBytesT& body) { FromDevice(type, WireBytesT(body)); }

void MeetingParticipant::FromDevice(std::uint16_t type, WireBytesT&& body) {
  Received received;
  received.type = type;
  if (type == kWireMeetingControl) {
    received.meeting = ReadWireMeetingControlBody(body);
  } else if (WireDataStreamHeaderSize(type) != 0) {
    // The payload stays in the body alone: a file's data is not kept twice.
    received.data = ReadWireDataStreamHeader(type, body);
  }
  // Moved only after the parsing above, which still reads from it.
  received.body = std::move(body);
  // Counted before it is stored: the leg asks right after this returns.
  if (received.data && options_.intake) options_.intake->Hold(received.body.size());
  {
    std::lock_guard lock(mutex_);
    received_.push_back(std::move(received));
  }
  changed_.notify_all();
}

std::vector<MeetingParticipant::Received> MeetingParticipant::Commands() const {
  std::lock_guard lock(mutex_);
  return received_;
}

// Gives copies and leaves the record as it is; a position at or past the end gives an empty list.
std::vector<MeetingParticipant::Received> MeetingParticipant::CommandsFrom(std::size_t first) const {
  std::lock_guard lock(mutex_);
  const std::size_t at = StoredIndexLocked(first);
  if (at >= received_.size()) return {};
  return std::vector<Received>(received_.begin() + static_cast<std::ptrdiff_t>(at), received_.end());
}

void MeetingParticipant::ReleaseData(std::size_t upTo) {
  std::size_t freed = 0;
  {
    std::lock_guard lock(mutex_);
    const std::size_t end = std::min(StoredIndexLocked(upTo), received_.size());
    // Starts at the released point, so bytes given back to the intake by an earlier call are not
    // counted again.
    for (std::size_t i = StoredIndexLocked(released_); i < end; ++i) {
      Received& received = received_[i];
      if (!received.data) continue;
      freed += received.body.size();
      // Swapping with an empty vector gives the memory back, where clear() would keep the
      // capacity.
      WireBytesT().swap(received.body);
      WireBytesT().swap(received.data->payload);
    }
    // The point never moves back, and it is held to what has come so far: with 5 commands, an upTo
    // of 9 sets it to 5, and later packets still count as unreleased.
    released_ = std::max(released_, std::min(upTo, received_.size() + dropped_));
  }
  // The leg's next read may go (outside the record's lock).
  if (options_.intake) options_.intake->Release(freed);
}

// Compacts the record in place: entries that stay move down to the index in kept, unreleased data
// packets leave. With command, data, command, data and first 0, all four are returned, two stay
// stored, dropped_ is 2 and released_ 4; the next arrival has position 4 and index 2. Unreleased
// data packets before first leave too, without being returned.
std::vector<MeetingParticipant::Received> MeetingParticipant::TakeFrom(std::size_t first) {
  std::vector<Received> taken;
  std::size_t freed = 0;
  {
    std::lock_guard lock(mutex_);
    const std::size_t releasedAt = StoredIndexLocked(released_);
    const std::size_t firstAt = StoredIndexLocked(first);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < received_.size(); ++i) {
      Received& received = received_[i];
      const bool wanted = i >= firstAt;
      // Commands stay and are copied out. So do packets ReleaseData has emptied: their bytes were
      // given back then and must not be counted twice.
      if (!received.data || i < releasedAt) {
        if (wanted) taken.push_back(received);
        if (kept != i) received_[kept] = std::move(received);
        ++kept;
        continue;
      }
      // A data packet's entry leaves the record: the reader has it now.
      freed += received.body.size();
      if (wanted) taken.push_back(std::move(received));
      ++dropped_;
    }
    received_.resize(kept);
    // All that remains counts as released, which keeps every dropped entry before this point, as
    // StoredIndexLocked needs.
    released_ = received_.size() + dropped_;
  }
  // The leg's next read may go (outside the record's lock).
  if (options_.intake) options_.intake->Release(freed);
  return taken;
}

std::size_t MeetingParticipant::CommandCount() const {
  std::lock_guard lock(mutex_);
  return received_.size() + dropped_;
}

// The caller holds the mutex. With released_ 4 and dropped_ 2, position 5 is index 3, and position
// 3 is held to index 2, the first entry after the released point. As released_ is never less than
// dropped_, neither subtraction wraps.
std::size_t MeetingParticipant::StoredIndexLocked(std::size_t position) const {
  // Every entry that left the record came before the released point; what
  // came after it is stored after the entries kept before it.
  if (position >= released_) return position - dropped_;
  return std::min(position, released_ - dropped_);
}

std::vector<WireBCommand> MeetingParticipant::MeetingCommands() const {
  std::vector<WireBCommand> commands;
  // Works on a copy of the whole record, so the lock is not held while the commands are collected.
  for (const Received& received : Commands()) {
    if (received.meeting) commands.push_back(*received.meeting);
  }
  return commands;
}

std::optional<WireBCommand> MeetingParticipant::AnswerTo(std::uint32_t commandNumber) const {
  for (const WireBCommand& command : MeetingCommands()) {
    if (command.GetUInt(kAnswered) == commandNumber) return command;
  }
  return std::nullopt;
}

// The condition is tested at once and after each notification, so what came before the call
// counts. It runs with the mutex held and must not call methods here that lock it, such as
// Commands. It sees only the stored entries, not those TakeFrom removed.
bool MeetingParticipant::WaitFor(const std::function<bool(const std::vector<Received>&)>& condition,
                                 std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, bound, [&] { return condition(received_); });
}

void MeetingParticipant::Wake() {
  {
    // Counting under the mutex keeps a wake from falling between a waiter's test and its sleep.
    std::lock_guard lock(mutex_);
    ++wakes_;
  }
  changed_.notify_all();
}

std::uint64_t MeetingParticipant::Wakes() const {
  std::lock_guard lock(mutex_);
  return wakes_;
}

// The caller reads Wakes before it looks at its work and passes that number in, so a wake in
// between ends the wait at once. Dropped entries count as come: with seen 4, two stored and two
// dropped do not end it.
bool MeetingParticipant::WaitForMoreThan(std::size_t seen, std::uint64_t wakes, std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, bound, [&] { return received_.size() + dropped_ > seen || wakes_ != wakes; });
}

std::optional<WireBCommand> MeetingParticipant::WaitForAnswer(std::uint32_t commandNumber,
                                                              std::chrono::milliseconds bound) {
  // The outcome is not needed, as AnswerTo searches again and gives none when the time ran out.
  WaitFor(
      [&](const std::vector<Received>& received) {
        return std::any_of(received.begin(), received.end(), [&](const Received& one) {
          return one.meeting && one.meeting->GetUInt(kAnswered) == commandNumber;
        });
      },
      bound);
  return AnswerTo(commandNumber);
}

std::optional<WireParticipant> MeetingParticipant::WaitForParticipant(std::uint32_t client,
                                                                     std::chrono::milliseconds bound) {
  // Filled in by the condition while it holds the lock; it stays empty when the time runs out.
  std::optional<WireParticipant> found;
  WaitFor(
      [&](const std::vector<Received>& received) {
        for (const Received& command : received) {
          if (!command.meeting || command.meeting->type != kAddParticipant ||
              command.meeting->Class() != kWireMeetingClass) {
            continue;
          }
          const std::optional<WireParticipant> source = WireGetParticipant(*command.meeting, kWireMeetingSource);
          // A given client has to match exactly. For client 0, this participant's own record and
          // an all-zero Source are passed over.
          const bool wanted =
              source && (client != 0 ? source->client == client : !(*source == options_.self) && !source->IsZero());
          if (wanted) {
            found = source;
            return true;
          }
        }
        return false;
      },
      bound);
  return found;
}

// Decodes from the start with a new decoder at each call, so repeated calls give the earlier
// commands again. It reads what the record still holds, so it is meant for a stream whose packets
// were neither taken nor released.
std::optional<std::vector<WireBCommand>> MeetingParticipant::StreamCommands(std::uint32_t streamId,
                                                                            std::uint32_t compression) const {
  streamcodec::StreamDecoder decoder(options_.key, compression);
  std::vector<WireBCommand> commands;
  for (const Received& received : Commands()) {
    if (!received.data || received.data->header.streamId != streamId) continue;
    // Acknowledgements and double-layered packets of the same stream are passed over.
    if (received.type != kWireDataStream && received.type != kWireDataBucketStream) continue;
    std::optional<std::vector<WireBCommand>> read = decoder.Decode(received.type, received.body);
    // One unreadable packet voids the whole answer, so a caller can tell a failed reading from a
    // stream with no commands yet, which gives an empty list.
    if (!read) return std::nullopt;
    commands.insert(commands.end(), read->begin(), read->end());
  }
  return commands;
}

}  // namespace oxtest::peers
