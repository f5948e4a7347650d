/*
 * Turns the meeting's record of received entries into ordered commands, and sends commands out on
 * streams registered by the partner. Incoming entries go from the participant's record into a
 * backlog, are deciphered in parts, put in order by packet number and decoded into a ready queue,
 * which the receive calls empty. Registrations and closings in the same record decide which stream
 * IDs have a decoder, so data is read only after its stream was registered. The first failure text
 * is kept and ends all further receiving. Sending needs none of this reading state, only the map
 * of offered streams.
 */
#include "tests/peers/partner/RsMeetingTransport.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <utility>
#include <vector>

#include "core/runtime/ByteArrayTuple.h"

namespace oxtest::peers {
namespace {

using oxhelper::BCommand;
using Clock = std::chrono::steady_clock;

constexpr std::uint8_t kModuleClass = 4;
constexpr std::uint8_t kChatMessage = 6;
constexpr std::uint8_t kClipboardText = 11;
constexpr std::uint8_t kFileTransferChunk = 63;
constexpr std::uint8_t kFirstClassicalFileTransferCommand = 200;
// From here to kPrivate these are parameter keys looked up in a registration command, not command
// types like those above.
constexpr std::uint8_t kStreamType = 100;
constexpr std::uint8_t kCompression = 105;
constexpr std::uint8_t kAutoSubscribe = 102;
constexpr std::uint8_t kPrivate = 104;
constexpr std::uint32_t kUncompressed = 1;

}  // namespace

// The cipher is built from participant_, so participant_ has to stay declared before cipher_, and
// the pointer passed in must not be null.
RsMeetingTransport::RsMeetingTransport(std::shared_ptr<MeetingParticipant> participant)
    : participant_(std::move(participant)), cipher_(participant_->Key()) {}

RsMeetingTransport::~RsMeetingTransport() = default;

// The class 4 checks run from the exact types to the range: type 205 gives the file stream, while
// type 9 matches none and falls through to the remote-support stream, as does every command of
// another class.
std::int32_t RsMeetingTransport::StreamTypeOf(const BCommand& command) {
  if (command.GetCommandClass() == kModuleClass) {
    if (command.GetCommandType() == kChatMessage) return kChatStream;
    if (command.GetCommandType() == kFileTransferChunk ||
        command.GetCommandType() >= kFirstClassicalFileTransferCommand)
      return kFileStream;
    // The clipboard transceiver's text goes on the private stream, the module's on its own.
    if (command.GetCommandType() == kClipboardText) {
      return command.GetStreamType() == static_cast<std::uint32_t>(kPrivateStream) ? kPrivateStream : kClipboardStream;
    }
  }
  return kRemoteSupportStream;
}

// The record is asked for more only when the backlog is empty. A call that finds a rest from an
// earlier one works that off and leaves newer entries to the next call, so callers that wait have
// to loop.
void RsMeetingTransport::Take(bool untilReady) {
  if (backlog_.empty()) {
    // Only what is new is copied: the record grows with every packet of the session.
    std::vector<MeetingParticipant::Received> received =
        release_ ? participant_->TakeFrom(consumed_) : participant_->CommandsFrom(consumed_);
    // Counts what was fetched, not what was read: entries still in the backlog are included,
    // because this is the position the next fetch starts from.
    consumed_ += received.size();
    backlog_.insert(backlog_.end(), std::make_move_iterator(received.begin()), std::make_move_iterator(received.end()));
  }
  while (!backlog_.empty() && !(untilReady && !ready_.empty())) TakePart();
}

void RsMeetingTransport::TakePart() {
  const auto end = backlog_.begin() + static_cast<std::ptrdiff_t>(std::min(kTakePart, backlog_.size()));
  // Holds pointers into the backlog's own bodies, so the backlog must not grow or shrink until the
  // deciphering is done.
  std::vector<std::pair<std::uint16_t, WireBytesT*>> data;
  for (auto one = backlog_.begin(); one != end; ++one) {
    if (one->data && (one->type == kWireDataStream || one->type == kWireDataBucketStream)) {
      data.emplace_back(one->type, &one->body);
    }
  }
  cipher_.DecipherPackets(data);
  // A second pass in order of arrival, so that a registration takes effect before the data behind
  // it, and a close only after the data ahead of it.
  for (auto one = backlog_.begin(); one != end; ++one) {
    if (one->meeting) {
      TakeMeetingCommand(*one->meeting);
    } else if (one->type == kWireDataStream || one->type == kWireDataBucketStream) {
      if (one->data) {
        TakeData(one->type, one->data->header.streamId, std::move(one->body));
      } else if (failure_.empty()) {
        // Whose stream it belonged to cannot be told: every stream may miss it.
        failure_ = "a data packet of the device does not read";
      }
    }
  }
  // The entries go last, since both passes work on them in place; their bodies may be moved out by
  // now.
  backlog_.erase(backlog_.begin(), end);
}

void RsMeetingTransport::TakeMeetingCommand(const WireBCommand& command) {
  if (command.Class() != kWireMeetingClass) return;
  const std::optional<WireParticipant> source = WireGetParticipant(command, kWireMeetingSource);
  const std::optional<std::uint32_t> id = command.GetUInt(kWireMeetingStreamId);
  if (!id) return;
  if (command.type == kWireMeetingRegisterStream) {
    // The partner's own registrations come back as the meeting's broadcast.
    if (!source || *source == participant_->Self()) return;
    const std::optional<std::uint32_t> type = command.GetUInt(kStreamType);
    if (!type) return;
    Stream stream;
    stream.id = *id;
    // The meeting subscribes every participant to an auto-subscribed stream,
    // and a private stream reaches its one target without a subscription.
    stream.delivered = WireGetBool(command, kAutoSubscribe).value_or(false) ||
                       WireGetBool(command, kPrivate).value_or(false);
    stream.compression = command.GetUInt(kCompression).value_or(1);
    // A compression outside 1 to 8 is read as uncompressed: 0 and 9 both become 1.
    if (stream.compression < 1 || stream.compression > 8) stream.compression = 1;
    // A later registration of the same type replaces the earlier one here, with subscribed back to
    // false, so that Subscribe asks for the new ID.
    streams_[static_cast<std::int32_t>(*type)] = stream;
    decoders_[*id] = std::make_unique<streamcodec::StreamDecoder>(participant_->Key(), stream.compression, false);
    // With its order dropped along with the old decoder, a reused ID counts from 0 again and
    // expects packet 1 next.
    orders_.erase(*id);
  } else if (command.type == kWireMeetingCloseStream) {
    // The map is keyed by type while the close names an ID, hence the search; the loop has to end
    // after the erase, which invalidates the iterator.
    for (auto it = streams_.begin(); it != streams_.end(); ++it) {
      if (it->second.id != *id) continue;
      streams_.erase(it);
      decoders_.erase(*id);
      orders_.erase(*id);
      break;
    }
  }
}

void RsMeetingTransport::TakeData(std::uint16_t type, std::uint32_t streamId, WireBytesT body) {
  // Having no decoder marks a stream as not to be read: it was never registered by another
  // participant, was closed, or has failed.
  if (decoders_.find(streamId) == decoders_.end()) return;
  const std::optional<streamcodec::PacketHeader> header = streamcodec::ReadPacketHeader(type, body);
  // What does not read is reported by the decoder.
  if (!header) {
    ReadData(type, streamId, std::move(body));
    return;
  }
  Order& order = orders_[streamId];
  // The number is unsigned so that distances wrap. With last at 10, packet 13 gives 13 - 10 - 1 =
  // 2 and waits; packet 9 gives 0xFFFFFFFE and is dropped as a repeat.
  const std::uint32_t number = header->number;
  const std::uint16_t restart = streamcodec::kFlagStreamStart | streamcodec::kFlagCompressorReset |
                                streamcodec::kFlagBucketRestart;
  if ((header->flags & restart) != 0) {
    // Drops the waiting packets up to and including this number and keeps later ones: with 3, 5
    // and 9 waiting, a restart at 5 leaves 9.
    order.waiting.erase(order.waiting.begin(), order.waiting.upper_bound(number));
  } else if (number != order.last + 1) {
    // Ahead of a missing one (within half the number range): it waits; else a repeat.
    if (number - order.last - 1 >= 0x80000000u) return;
    // A number that waits already is let through at the limit, since it replaces its entry and
    // adds none.
    if (order.waiting.size() >= kMaxWaitingPackets && order.waiting.count(number) == 0) {
      if (failure_.empty()) {
        failure_ = "stream " + std::to_string(streamId) + ": more than " + std::to_string(kMaxWaitingPackets) +
                   " packets wait for packet " + std::to_string(order.last + 1);
      }
      // Without its decoder the stream's later packets are ignored on entry. The message above is
      // built first because order refers to the entry erased next.
      decoders_.erase(streamId);
      orders_.erase(streamId);
      return;
    }
    order.waiting[number] = {type, std::move(body)};
    return;
  }
  order.last = number;
  if (!ReadData(type, streamId, std::move(body))) return;
  // Those that waited for it, as long as they follow on.
  for (;;) {
    Order& now = orders_[streamId];
    // If 4 was just read and 5, 6 and 8 wait, this reads 5 and 6 and stops, leaving 8 until 7
    // comes.
    const auto next = now.waiting.find(now.last + 1);
    if (next == now.waiting.end()) return;
    std::pair<std::uint16_t, WireBytesT> held = std::move(next->second);
    now.waiting.erase(next);
    ++now.last;
    if (!ReadData(held.first, streamId, std::move(held.second))) return;
  }
}

bool RsMeetingTransport::ReadData(std::uint16_t type, std::uint32_t streamId, WireBytesT body) {
  const auto decoder = decoders_.find(streamId);
  if (decoder == decoders_.end()) return false;
  // Stays 0 when no registered type currently holds this ID.
  std::int32_t streamType = 0;
  for (const auto& [type, stream] : streams_) {
    if (stream.id == streamId) streamType = type;
  }
  // Header and size are taken before the body is moved into the decoder, because the failure text
  // below needs them.
  const std::optional<streamcodec::PacketHeader> header = streamcodec::ReadPacketHeader(type, body);
  const std::size_t size = body.size();
  // Each command is read from the decoder's bytes straight into the
  // product's command (no copy of a file's chunk on the way).
  const bool read = decoder->second->DecodeEach(
      type, std::move(body), [&](const std::uint8_t* bytes, std::size_t length) {
        BCommand command;
        // The command has to use up all its bytes; a shorter read counts as a failure too.
        // Returning true lets the decoder go on, but the recorded failure already stops Receive.
        if (command.TryDeserialize(bytes, length) != length) {
          if (failure_.empty()) failure_ = "a command of stream " + std::to_string(streamId) + " does not read";
          return true;
        }
        ready_.emplace_back(std::move(command), streamType);
        return true;
      });
  if (!read) {
    // The stream cannot be followed past a packet that does not read.
    if (failure_.empty()) {
      failure_ = "a packet of stream " + std::to_string(streamId) + " does not read (type " + std::to_string(type) +
                 ", " + std::to_string(size) + " bytes" +
                 (header ? ", number " + std::to_string(header->number) + ", flags " + std::to_string(header->flags)
                         : std::string()) +
                 ")";
    }
    decoders_.erase(decoder);
    orders_.erase(streamId);
    return false;
  }
  return true;
}

std::optional<RsMeetingTransport::Stream> RsMeetingTransport::StreamOf(std::int32_t type) const {
  const auto found = streams_.find(type);
  if (found == streams_.end()) return std::nullopt;
  return found->second;
}

std::optional<std::uint32_t> RsMeetingTransport::AwaitStream(std::int32_t type, std::chrono::milliseconds bound) {
  const Clock::time_point until = Clock::now() + bound;
  for (;;) {
    // Taken before the time is checked, so a bound of 0 still finds a stream whose registration
    // has already arrived.
    Take();
    if (const std::optional<Stream> stream = StreamOf(type)) return stream->id;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    // Positions count what left the record too (ReleaseWhatIsRead).
    participant_->WaitForMoreThan(consumed_, participant_->Wakes(), left);
  }
}

std::optional<std::uint32_t> RsMeetingTransport::Subscribe(std::int32_t type) {
  Take();
  const std::optional<Stream> stream = StreamOf(type);
  if (!stream) return std::nullopt;
  // What the meeting delivers already, or was asked for, is not asked for
  // again: the meeting refuses it (already subscribed, or a private stream).
  if (stream->delivered || stream->subscribed) return 0;
  // Marked on the map's entry, as stream is only a copy, and without waiting for the meeting's
  // answer.
  streams_[type].subscribed = true;
  return participant_->Subscribe(stream->id);
}

std::optional<std::uint32_t> RsMeetingTransport::Offer(std::int32_t type, std::chrono::milliseconds bound) {
  // Only a success is remembered; after a refusal or a timeout the next call registers again.
  if (const auto found = offered_.find(type); found != offered_.end()) return found->second;
  WireStreamDescriptor descriptor;
  descriptor.type = type;
  descriptor.autoSubscribe = true;
  descriptor.opaque = kUncompressed;
  descriptor.features = 1;
  const std::uint32_t number = participant_->RegisterStream(descriptor);
  const std::optional<WireBCommand> answer = participant_->WaitForAnswer(number, bound);
  // An answer without an error parameter counts as refused, the same as one with a nonzero error.
  if (!answer || answer->GetUInt(kWireMeetingError).value_or(1) != 0) return std::nullopt;
  const std::optional<std::uint32_t> id = answer->GetUInt(kWireMeetingStreamId);
  if (!id || *id == 0) return std::nullopt;
  offered_[type] = *id;
  return id;
}

bool RsMeetingTransport::Send(const BCommand& command) {
  // The first command of each kind may block here for up to kOfferBound; later ones find the
  // stream in offered_.
  const std::optional<std::uint32_t> stream = Offer(StreamTypeOf(command), kOfferBound);
  if (!stream) return false;
  // The product's codec gives the wire form; it goes out as it is (a file's
  // chunk is not read again into the kit's own record first).
  const oxhelper::ByteArrayTuple wireForm = command.Serialize();
  if (!wireForm.second) return false;
  participant_->SendWireForm(*stream, wireForm.second.get(), wireForm.first, kUncompressed);
  return true;
}

std::optional<BCommand> RsMeetingTransport::Receive(std::chrono::milliseconds timeout) {
  return ReceiveWithin(timeout, std::nullopt);
}

std::optional<BCommand> RsMeetingTransport::ReceiveUnlessWoken(std::chrono::milliseconds timeout,
                                                               std::uint64_t wakes) {
  return ReceiveWithin(timeout, wakes);
}

// Each round looks for a failure, then a ready command, then a wake, then the time left. That
// order hands out a command that came even if the caller was woken or its timeout is 0.
std::optional<BCommand> RsMeetingTransport::ReceiveWithin(std::chrono::milliseconds timeout,
                                                          std::optional<std::uint64_t> wakes) {
  const Clock::time_point until = Clock::now() + timeout;
  for (;;) {
    // Reads nothing further while a command is ready, so a failure further on in the backlog shows
    // only after the earlier commands were handed out.
    Take(true);
    if (!failure_.empty()) return std::nullopt;
    if (!ready_.empty()) {
      BCommand next = std::move(ready_.front().first);
      // Has to be read before the pop, which destroys the entry.
      lastStreamType_ = ready_.front().second;
      ready_.pop_front();
      return next;
    }
    if (wakes && participant_->Wakes() != *wakes) return std::nullopt;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    // Woken or not, what came is taken first.
    participant_->WaitForMoreThan(consumed_, wakes.value_or(participant_->Wakes()), left);
  }
}

}  // namespace oxtest::peers
