#pragma once
// The scripted remote-support partner's stream on the meeting the device
// routes itself: what RsPartnerScript sends and receives travels as data of
// the device's own streams, which the partner learns from the device's stream
// registrations (meeting command 1 with 100 = the stream type and 3 = its ID,
// 105 its compression) and subscribes (meeting command 3 {3: ID, 4: 0,
// 100: 1}); the device's packets of the learned streams are put together
// again in the order of their packet numbers, as a receiving stream does: a
// packet ahead of a missing one waits for it (at most kMaxWaitingPackets of a
// stream; after a switch of the session's carrier the new path may overtake
// what the old one still carries), a packet that starts the stream anew
// (flags 0x01, 0x04, 0x08) drops those before it, a repeat is dropped. The partner's commands travel the other way
// on a stream of the partner's own of the same type: a meeting delivers a
// stream's data to its subscribers only, never back to its source. The
// partner registers it (Offer) with automatic subscription (102), so that the
// meeting subscribes the device, and sends its commands there as data packets
// (107), enciphered, uncompressed. Built on the peer kit's own code only (MeetingParticipant.h,
// StreamCodec.h); the product's command codec only turns its commands into
// wire form and back, as RsPartnerScript speaks it.
//
// Which stream a command takes: class 12 (remote-support commands) the
// remote-support stream (type 14); the chat module's message (class 4,
// type 6) the chat stream (22); its clipboard text (class 4, type 11) the
// clipboard stream (15), unless its stream header names the private stream
// (1): the clipboard transceiver's command then takes a stream of type 1.
// The file-transfer client's commands (class 4: the engine's chunk command
// 63, the classical commands 200-255) take the file stream (6); the device
// answers them on its own file stream, and its session-wide ones (the info
// stream's) on its private stream; the partner subscribes neither when the
// meeting delivers it unasked (Subscribe).
//
// One caller at a time (the script's thread); the participant may be fed
// from any thread meanwhile.

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/commands/BCommand.h"
#include "tests/peers/partner/MeetingParticipant.h"
#include "tests/peers/partner/RsStreamTransport.h"
#include "tests/peers/partner/StreamCodec.h"

namespace oxtest::peers {

class RsMeetingTransport : public RsStreamTransport {
 public:
  // The clipboard transceiver's commands (class 4, type 11 whose stream
  // header names the private stream) travel on a stream of this type.
  static constexpr std::int32_t kPrivateStream = 1;
  // The file-transfer client's commands and the device's answers.
  static constexpr std::int32_t kFileStream = 6;
  static constexpr std::int32_t kRemoteSupportStream = 14;
  static constexpr std::int32_t kClipboardStream = 15;
  // The screenshot module's answers (RS 49) come on it.
  static constexpr std::int32_t kScreenshotStream = 21;
  static constexpr std::int32_t kChatStream = 22;

  explicit RsMeetingTransport(std::shared_ptr<MeetingParticipant> participant);
  RsMeetingTransport(const RsMeetingTransport&) = delete;
  RsMeetingTransport& operator=(const RsMeetingTransport&) = delete;
  ~RsMeetingTransport() override;

  // The stream type a command travels on.
  static std::int32_t StreamTypeOf(const oxhelper::BCommand& command);

  // The ID of the device's stream of the type once the device registered it,
  // waiting at most `bound`; none when it did not within it.
  std::optional<std::uint32_t> AwaitStream(std::int32_t type, std::chrono::milliseconds bound);
  // Subscribes the partner to the device's stream of the type, learned
  // before; the command number, none while the stream is not known. A stream
  // the meeting delivers to the partner already (registered with automatic
  // subscription, or private) or that the partner subscribed before is not
  // asked for again: 0 then, and nothing is sent.
  std::optional<std::uint32_t> Subscribe(std::int32_t type);
  // Registers the partner's own stream of the type, subscribed by every other
  // participant, once; its ID when the meeting assigned one within `bound`.
  std::optional<std::uint32_t> Offer(std::int32_t type, std::chrono::milliseconds bound);

  // Sends on the partner's own stream of the command's type, offered first
  // when it is not yet (waiting at most kOfferBound). False when it could
  // not be offered or the command has no wire form.
  bool Send(const oxhelper::BCommand& command) override;
  static constexpr std::chrono::seconds kOfferBound{30};
  // The device's next command on a learned stream; none when none came
  // within `timeout`, and from the first packet that could not be read on
  // (Failure says which).
  std::optional<oxhelper::BCommand> Receive(std::chrono::milliseconds timeout) override;
  // As Receive, but none as soon as the transport was woken (Wake) more than
  // `wakes` times (the count Wakes gave before the caller last looked at its
  // own work): a caller that sends what another thread queued is woken to
  // send it instead of listening out its time.
  std::optional<oxhelper::BCommand> ReceiveUnlessWoken(std::chrono::milliseconds timeout, std::uint64_t wakes);
  // Any thread.
  void Wake() { participant_->Wake(); }
  std::uint64_t Wakes() const { return participant_->Wakes(); }
  // The bytes the partner's leg holds to send (any thread).
  std::size_t SendQueuedBytes() const { return participant_->SendQueuedBytes(); }
  std::optional<std::int32_t> LastStreamType() const override { return lastStreamType_; }

  const std::string& Failure() const { return failure_; }

  // Packets of one stream that wait for a missing one before them; one more
  // is a failure of the stream.
  static constexpr std::size_t kMaxWaitingPackets = 1024;
  // Entries of the record read at a time (their data packets deciphered together).
  static constexpr std::size_t kTakePart = 64;

  // With true, the device's data packets the transport has read leave the
  // participant's record (a program that moves files keeps no copy of all
  // it received, nor an entry per packet); they are gone for other readers
  // of the record then.
  void ReleaseWhatIsRead(bool release) { release_ = release; }

 private:
  struct Stream {
    std::uint32_t id = 0;
    std::uint32_t compression = 1;
    // Auto-subscribed or private: the meeting delivers it unasked.
    bool delivered = false;
    bool subscribed = false;
  };
  // The order of one stream's packets: the number of the last one read, and
  // those that came ahead of a missing one (type and body by number).
  struct Order {
    std::uint32_t last = 0;
    std::map<std::uint32_t, std::pair<std::uint16_t, WireBytesT>> waiting;
  };

  // Reads what the participant received since the last call: registrations
  // and closings of the device's streams, and their data. What came is read
  // a part (kTakePart entries) at a time; with `untilReady` it stops after
  // the part that made a command ready, and the rest waits for the next
  // call (a command's bytes then wait for their own part only, not for all
  // that came with them); else it reads all.
  void Take(bool untilReady = false);
  // Reads the next part of the backlog.
  void TakePart();
  void TakeMeetingCommand(const WireBCommand& command);
  void TakeData(std::uint16_t type, std::uint32_t streamId, WireBytesT body);
  // Reads one packet of the stream, the next in order; false when it does not read.
  bool ReadData(std::uint16_t type, std::uint32_t streamId, WireBytesT body);
  std::optional<Stream> StreamOf(std::int32_t type) const;
  std::optional<oxhelper::BCommand> ReceiveWithin(std::chrono::milliseconds timeout,
                                                  std::optional<std::uint64_t> wakes);

  const std::shared_ptr<MeetingParticipant> participant_;
  // The data of every stream is deciphered as it is taken, the packets of one
  // take together; the decoders then only inflate and read.
  const streamcodec::PacketCipher cipher_;
  // The caller's state (one caller at a time).
  std::size_t consumed_ = 0;
  // Taken from the participant's record and not read yet.
  std::deque<MeetingParticipant::Received> backlog_;
  std::map<std::int32_t, Stream> streams_;
  // The partner's own streams by type.
  std::map<std::int32_t, std::uint32_t> offered_;
  std::map<std::uint32_t, std::unique_ptr<streamcodec::StreamDecoder>> decoders_;
  std::map<std::uint32_t, Order> orders_;
  // The device's commands not taken yet, with the type of their stream.
  std::deque<std::pair<oxhelper::BCommand, std::int32_t>> ready_;
  std::optional<std::int32_t> lastStreamType_;
  std::string failure_;
  bool release_ = false;
};

}  // namespace oxtest::peers
