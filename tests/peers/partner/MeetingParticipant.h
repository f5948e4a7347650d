#pragma once
// The scripted partner as a participant of the meeting that the device runs
// itself when it routes a session's meeting without a router: the partner's
// carrier commands 57 (meeting control) and the data streams (107, 116, 117,
// 118, 119) go to it once the test opens it (ScriptedPartner::OpenMeeting).
// Written from the wire format with the peer kit's own code (WireMeeting.h,
// StreamCodec.h), never from the device's meeting or routing classes.
//
// What it does: adds itself (meeting command 4 with Source and role flags),
// registers streams, subscribes to streams, sends meeting commands and stream
// data, and records every carrier command the device sends it, in order, as
// it came. Every meeting command it sends carries a running command number
// in parameter 255 (from 1), so that a test finds the device's answer by its
// parameter 250. A participant's command never carries FromMeetingControl
// (6): that marks what a meeting control itself sends.
//
// Inferred where the description leaves it open:
//   - its identifier: the session number the test gives (the device's
//     session ID, which the partner is not told) and its own client ID;
//   - role flags 6 (spectator and organizer): the partner of a remote-support
//     session acts for the meeting's owner;
//   - it joins right after the session's hand-over (the test calls Join once
//     the device has started its pseudo router); the device does not ask.
//
// Any thread: the record is guarded by one mutex; frames leave through the
// send callback outside it; waits are bounded by the caller.

#include "tests/peers/partner/StreamCodec.h"
#include "tests/peers/wire/IntakeBound.h"
#include "tests/peers/wire/WireBCommand.h"
#include "tests/peers/wire/WireMeeting.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace oxtest::peers {

class MeetingParticipant {
 public:
  static constexpr std::uint8_t kAddParticipant = 4;
  static constexpr std::uint8_t kChangeParticipant = 252;
  static constexpr std::uint8_t kCommandNumber = 255;
  static constexpr std::uint8_t kAnswered = 250;
  static constexpr std::int32_t kDefaultRoles = 6;
  static constexpr std::uint8_t kManagerCommand = 11;
  static constexpr std::uint8_t kInitialisationState = 241;

  struct Options {
    WireParticipant self;
    std::int32_t roles = kDefaultRoles;
    // Its name (ASCII): when given, the manager's hand-over carries its own
    // record with it first; empty: the hand-over names nobody.
    std::string name;
    // The stream cipher's key block of the data it sends and reads.
    streamcodec::KeyBlock key{};
    // The largest data-stream packet it sends (header included): a bulk
    // sender may use the largest body a carrier command holds (32768).
    std::size_t maxPacket = streamcodec::kDefaultMaxPacket;
    // When given, the device's data packets the record keeps are counted
    // there until a reader takes them out (TakeFrom) or releases them
    // (ReleaseData): a leg that reads within it (PeerConnection::ReadWithin)
    // reads no faster than the reader takes. A reader that does neither
    // stops the leg's reads once the bound is held.
    std::shared_ptr<IntakeBound> intake;
  };
  // Hands one carrier command to the partner's leg (the body is the leg's).
  using SendFrame = std::function<void(std::uint8_t type, WireBytesT body)>;
  // The bytes the leg holds to send and has not written yet.
  using QueuedBytes = std::function<std::size_t()>;

  // One carrier command of the device, as it came, with what could be read of it.
  struct Received {
    std::uint16_t type = 0;
    WireBytesT body;
    std::optional<WireBCommand> meeting;          // 57 holding exactly one command
    std::optional<WireDataStreamPacket> data;     // a data-stream body's header (its payload in `body` only)
  };

  MeetingParticipant(Options options, SendFrame send, QueuedBytes queued = nullptr);
  MeetingParticipant(const MeetingParticipant&) = delete;
  MeetingParticipant& operator=(const MeetingParticipant&) = delete;

  // Whether the carrier command belongs to the meeting.
  static bool Carries(std::uint16_t type);
  const WireParticipant& Self() const { return options_.self; }
  // What the leg holds to send (0 when it does not tell): a bulk sender
  // hands it no more while it holds much. Any thread.
  std::size_t SendQueuedBytes() const { return queued_ ? queued_() : 0; }
  const streamcodec::KeyBlock& Key() const { return options_.key; }

  // ---- sending; each returns the command number it gave ----
  std::uint32_t Join();
  // As the meeting's owner (role flags 6), the end of its participant
  // manager's hand-over to a participant that joined: manager command 241
  // with "initialisation finished" (180 = 2) for `to`, after its own record
  // when it has a name. Until it comes, the device serves its own processes
  // no participant state.
  std::uint32_t FinishManagerHandOver(WireParticipant to);
  std::uint32_t RegisterStream(WireStreamDescriptor descriptor);
  std::uint32_t Subscribe(std::uint32_t streamId, bool subscribed = true);
  // Any meeting command (Source set to this participant unless given).
  std::uint32_t SendMeetingCommand(WireBCommand command);
  // The command on the stream (type 107), cut into packets by StreamCodec's
  // encoder, which keeps its numbering per stream.
  void SendData(std::uint32_t streamId, const WireBCommand& command, std::uint32_t compression = 1);
  // The same for a command already in its wire form (a bulk sender makes no
  // second copy of it).
  void SendWireForm(std::uint32_t streamId, const std::uint8_t* wireForm, std::size_t size,
                    std::uint32_t compression = 1);

  // ---- what the device sent ----
  void FromDevice(std::uint16_t type, const WireBytesT& body);
  // The same, taking the body (a data packet is kept without a copy).
  void FromDevice(std::uint16_t type, WireBytesT&& body);
  std::vector<Received> Commands() const;
  // What came from the `first` on (a reader that keeps its place copies
  // only what is new), and how many came in all. Positions count every
  // command that came, also those that left the record (TakeFrom).
  std::vector<Received> CommandsFrom(std::size_t first) const;
  std::size_t CommandCount() const;
  // Releases the bytes of the data-stream packets before `upTo` (their
  // entries stay, empty): a reader that has taken them keeps the record
  // from growing with all the data of a session.
  void ReleaseData(std::size_t upTo);
  // What came from the `first` on, taking the data packets out of the
  // record: their entries leave it, moved to the reader (a reader that
  // moves files holds the record's lock for no copy of them, and the record
  // does not grow with the session's data). Everything else stays. A
  // reader that takes must be the record's only reader by position.
  std::vector<Received> TakeFrom(std::size_t first);
  std::vector<WireBCommand> MeetingCommands() const;
  // The first meeting command that answers the command number (250), once it came.
  std::optional<WireBCommand> AnswerTo(std::uint32_t commandNumber) const;
  // Waits until the condition holds over what came, at most `bound`.
  bool WaitFor(const std::function<bool(const std::vector<Received>&)>& condition, std::chrono::milliseconds bound);
  std::optional<WireBCommand> WaitForAnswer(std::uint32_t commandNumber, std::chrono::milliseconds bound);
  // Ends the waits of a reader that has something else to do (its own
  // commands to send): counted, so that a reader that read the count before
  // it looked at its work misses no wake (Wakes, WaitForMoreThan). Any thread.
  void Wake();
  std::uint64_t Wakes() const;
  // Waits until more than `seen` commands came or a wake after the `wakes`th
  // came, at most `bound`; true when either did.
  bool WaitForMoreThan(std::size_t seen, std::uint64_t wakes, std::chrono::milliseconds bound);
  // The participant of the client in the meeting (its add-participant
  // record, which the meeting sends a participant that joins, or broadcasts
  // when the client joins later), once it came; none after `bound`. The
  // owner hands its manager over only to a participant that has joined.
  // Client 0: the first participant that is not this one (a device on the
  // local network names itself by its own address, which the partner is not told).
  std::optional<WireParticipant> WaitForParticipant(std::uint32_t client, std::chrono::milliseconds bound);
  // The commands the stream's data packets (107, 116) carried so far, read
  // from the first packet on; none when they cannot be read.
  std::optional<std::vector<WireBCommand>> StreamCommands(std::uint32_t streamId, std::uint32_t compression = 1) const;

 private:
  std::uint32_t Send(WireBCommand command);

  const Options options_;
  const SendFrame send_;
  const QueuedBytes queued_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::uint32_t nextNumber_ = 1;
  std::uint64_t wakes_ = 0;
  std::vector<Received> received_;
  // The data of the entries before it is released (a position).
  std::size_t released_ = 0;
  // The data packets' entries that left the record (TakeFrom), all before
  // the released point.
  std::size_t dropped_ = 0;
  // The index in received_ of a position (one before the released point
  // whose entry left: the first kept after it).
  std::size_t StoredIndexLocked(std::size_t position) const;
  std::map<std::uint32_t, std::unique_ptr<streamcodec::StreamEncoder>> encoders_;
};

}  // namespace oxtest::peers
