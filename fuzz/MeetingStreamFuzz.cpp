// The meeting commands of the stream layer and the regular and private
// streams as a meeting drives them.
//
// Input: one byte of mode.
// - Even: one error code byte, then a meeting request in its wire form (what
//   TryDeserialize takes of the rest). The request goes through
//   SendErrorReply and MakeMeetingControlCommand; the peer kit reads each
//   result back and it must be the request's parameters with 4 (the code) and
//   6 (unless 5 is 1) changed only. A reply the wire form cannot hold must be
//   one of more than 255 parameters.
// - Odd: operations of two bytes each on a regular and a private stream whose
//   source is participant 0, among four participants: data, subscribe,
//   unsubscribe, close, synchronise, a participant's sender or session going
//   away, sends completing with or without an error. A model of the
//   subscriptions checks every result and the counters; at the end every
//   outstanding send completes and every data command's two handlers must
//   have run exactly once.
#include "fuzz/FuzzSupport.h"

#include "core/commands/BCommand.h"
#include "core/commands/CCommand.h"
#include "core/commands/DataStream.h"
#include "core/runtime/CException.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "tests/peers/wire/WireBCommand.h"
#include "tests/peers/wire/WireMeeting.h"
#include "tests/transport/streams/StreamDoubles.h"
#include "transport/connection/AsioLibCategory.h"
#include "transport/streams/MeetingStreamCommands.h"
#include "transport/streams/PrioritizedCommandFactory.h"
#include "transport/streams/PrivateStream.h"
#include "transport/streams/RegularStream.h"
#include "transport/streams/StreamSubscriberFactory.h"

#include <boost/asio/io_context.hpp>
#include <boost/system/error_code.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace oxfuzz::meeting_stream_fuzz {

namespace {

using oxtest::peers::WireBCommand;
using oxtest::peers::WireBytesT;
using oxtest::transporttest::RecordingBroadcaster;
using oxtest::transporttest::StreamParticipant;

// Apply takes its argument modulo this number, so every input byte names a valid participant.
// Participant 0, the source, can subscribe too.
constexpr std::size_t kMeetingFuzzParticipants = 4;
constexpr std::size_t kMeetingFuzzMaxOperations = 400;

// A function rather than assert, because callers put work with side effects in the condition, such
// as AddSubscriber or a handler's count, and that work must run in every build.
void MeetingFuzzCheck(bool condition) {
  if (!condition) std::abort();
}

// The request's parameters as the reply must hold them.
WireBCommand ExpectedReply(WireBCommand request, std::optional<std::int32_t> error) {
  // A negative code is widened with its sign, so -1 is expected as 0xFFFFFFFF. Without an error,
  // parameter 4 stays as the request had it.
  if (error) request.SetUInt(4, static_cast<std::uint32_t>(*error));
  // A missing or unreadable parameter 5 counts as false. Setting 4 or 6 can add a parameter the
  // request lacked, so a request of 255 can yield a reply of 256.
  if (!oxtest::peers::WireGetBool(request, 5).value_or(false)) request.params[6] = {0x01};
  return request;
}

// The carrier is read back with the kit's own parser, not with BCommand, so a mistake made alike
// in writing and reading cannot cancel itself out.
void CheckReply(const oxhelper::CCommand& carrier, const WireBCommand& expected) {
  MeetingFuzzCheck(carrier.GetCommandType() == 57);
  const auto read = WireBCommand::Parse(carrier.GetData(), carrier.GetLength());
  MeetingFuzzCheck(read.has_value());
  MeetingFuzzCheck(read->type == expected.type && read->params == expected.params);
}

void RunRequest(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return;
  // The byte goes through int8_t so that negative codes are reached as well: 0xFF becomes -1 and
  // 0x80 becomes -128.
  const auto error = static_cast<oxhelper::MeetingError>(static_cast<std::int8_t>(data[0]));
  oxhelper::BCommand request;
  // The result is the number of bytes the request took up. The kit parses exactly these, so
  // trailing input cannot make the two readings differ, and whatever TryDeserialize accepts the
  // kit must accept too.
  const std::size_t used = request.TryDeserialize(data + 1, size - 1);
  if (used == 0) return;
  const auto kitRequest = WireBCommand::Parse(data + 1, used);
  MeetingFuzzCheck(kitRequest.has_value());

  const WireBCommand expected = ExpectedReply(*kitRequest, error);
  auto sender = std::make_shared<oxtest::transporttest::RecordingRemoteSender>();
  oxasiolib::SendErrorReply(request, sender, error);
  // Above the limit nothing at all may be sent; a shortened reply would trap here.
  if (expected.params.size() > 255) {
    MeetingFuzzCheck(sender->sends.empty());
  } else {
    MeetingFuzzCheck(sender->sends.size() == 1);
    CheckReply(sender->sends[0].command, expected);
  }

  const WireBCommand wrapped = ExpectedReply(*kitRequest, std::nullopt);
  // The limit is checked both ways: a normal return demands at most 255 parameters, an exception
  // more than 255. A failed check aborts instead of throwing, so the catch cannot swallow it.
  try {
    const oxhelper::CCommand carrier = oxasiolib::MakeMeetingControlCommand(request);
    MeetingFuzzCheck(wrapped.params.size() <= 255);
    CheckReply(carrier, wrapped);
  } catch (const oxhelper::CException&) {
    MeetingFuzzCheck(wrapped.params.size() > 255);
  }
}

// One participant of the operations' meeting and what the model knows of it.
struct FuzzParticipant {
  // Index 0 gets the identifier (1, 100000000) and index 3 gets (4, 100000003). They must differ,
  // because CheckSubscribers compares subscribers by identifier.
  explicit FuzzParticipant(std::size_t index)
      : live(oxhelper::ParticipantIdentifier(static_cast<std::int32_t>(index + 1), 100000000 + static_cast<std::int32_t>(index))) {}
  StreamParticipant live;
  bool senderGone = false;
  bool sessionGone = false;
  std::size_t sharesBeforeGone = 0;  // what the sender was handed before it went
};

// Drives both streams and keeps a model next to them. Each operation works out the expected result
// from the model, makes the call, compares, and changes the model only as the expected result
// says. Counters are totalled along the way and compared in Finish, which must come last.
class MeetingFuzzWorld {
 public:
  MeetingFuzzWorld() {
    for (std::size_t i = 0; i < kMeetingFuzzParticipants; ++i) m_participants.emplace_back(i);
    oxhelper::DataStream regular;
    regular.m_sourceParticipant = m_participants[0].live.id;
    regular.m_streamId = 1;
    regular.m_priority = 100;
    m_regular = std::make_shared<oxasiolib::RegularStream>(m_participants[0].live.remote, regular,
                                                           std::make_unique<oxasiolib::StreamSubscriberFactory>(),
                                                           m_factory, m_io.get_executor());
    // The copy keeps the source and the priority; only the stream ID and the private flag differ.
    oxhelper::DataStream privateStream = regular;
    privateStream.m_streamId = 2;
    privateStream.m_private = true;
    // The stream starts with no subscriber and an empty identifier, matching m_targetSet being
    // false: the first successful subscription decides the target.
    m_private = std::make_shared<oxasiolib::PrivateStream>(m_participants[0].live.remote, privateStream,
                                                           std::weak_ptr<oxasiolib::IPrioritizedSender>(),
                                                           oxhelper::ParticipantIdentifier(), m_factory,
                                                           m_io.get_executor());
  }

  // The low three bits of kind choose the operation and bit 4 the stream; the low two bits of
  // argument choose the participant and bit 7 the notify flag. For example, kind 0x12 with
  // argument 0x81 subscribes participant 1 to the private stream with notify set.
  void Apply(std::uint8_t kind, std::uint8_t argument) {
    const std::size_t k = argument % kMeetingFuzzParticipants;
    const bool onPrivate = (kind & 0x10) != 0;
    const bool notify = (argument & 0x80) != 0;
    switch (kind % 8) {
      case 0:
      case 1: Data(onPrivate, 12 + (argument >> 2)); break;
      // The upper six bits of argument give sizes from 12 to 75.
      case 2: Subscribe(onPrivate, k, notify); break;
      case 3: Unsubscribe(onPrivate, k, notify); break;
      case 4: Complete(k, (argument & 0x40) != 0 ? oxasiolib::AsioLib_ConnectionClosing : 0); break;
      case 5:
        // Bit 6 chooses between ending the session and dropping the sender. The two are
        // independent, and neither is ever undone for a participant.
        if ((argument & 0x40) != 0) {
          EndSession(k);
        } else if (!m_participants[k].senderGone) {
          // The count must be taken before the reset, since Finish still needs it once the sender
          // is no longer reachable from here.
          m_participants[k].sharesBeforeGone = m_participants[k].live.sender->Count();
          m_participants[k].live.sender.reset();
          m_participants[k].senderGone = true;
        }
        break;
      case 6: Close(onPrivate, notify); break;
      case 7:
        if (m_participants[k].live.remote) {
          if (onPrivate) {
            m_private->Synchronize(m_participants[k].live.remote);
          } else {
            m_regular->Synchronize(m_participants[k].live.remote);
          }
        }
        // An io_context that has run out of work stays stopped, and poll would return at once
        // without restart.
        m_io.restart();
        m_io.poll();
        break;
    }
  }

  void Finish() {
    // The sends are completed before the handler counts are checked. Participants whose session
    // has ended are passed over, because EndSession already completed theirs.
    for (std::size_t k = 0; k < kMeetingFuzzParticipants; ++k) Complete(k, 0);
    m_io.restart();
    m_io.run();
    // A second run of a handler traps at once inside the handler; this catches those that never
    // ran.
    for (const auto& counts : m_completions) MeetingFuzzCheck(counts[0] == 1 && counts[1] == 1);
    MeetingFuzzCheck(m_regular->GetReceivedCount() == m_received[0] && m_regular->GetReceivedBytes() == m_receivedBytes[0]);
    MeetingFuzzCheck(m_private->GetReceivedCount() == m_received[1] && m_private->GetReceivedBytes() == m_receivedBytes[1]);
    MeetingFuzzCheck(m_regular->GetForwardedCount() == m_forwarded[0] &&
                     m_regular->GetForwardedBytes() == m_forwardedBytes[0]);
    MeetingFuzzCheck(m_private->GetForwardedCount() == m_forwarded[1] &&
                     m_private->GetForwardedBytes() == m_forwardedBytes[1]);
    // Every share the streams counted reached a sender, or found its sender gone.
    std::uint64_t shares = m_vanishedShares;
    for (const FuzzParticipant& participant : m_participants) {
      // Example: participant 1 was handed 3 shares, lost its sender while on the regular stream,
      // and 2 more data commands followed. The saved 3 and the 2 vanished shares make up the 5
      // that the stream counted.
      shares += participant.senderGone ? participant.sharesBeforeGone : participant.live.sender->Count();
    }
    MeetingFuzzCheck(shares == std::uint64_t{m_regular->GetForwardedCount()} + m_private->GetForwardedCount());
  }

 private:
  // Only the end of the source's session matters here; losing its sender does not stop others from
  // subscribing.
  bool SourceAlive() const { return !m_participants[0].sessionGone; }

  std::shared_ptr<oxasiolib::IPrioritizedSender> SenderOf(std::size_t k) const { return m_participants[k].live.sender; }

  void Data(bool onPrivate, std::size_t size) {
    const std::size_t index = m_completions.size();
    m_completions.push_back({0, 0});
    // The handlers hold the index and not a reference, because m_completions may reallocate before
    // they run. They ignore the error, so a failed send counts as a completion too.
    auto count = [this, index](int which) {
      return [this, index, which](const boost::system::error_code&) {
        MeetingFuzzCheck(++m_completions[index][static_cast<std::size_t>(which)] == 1);
      };
    };
    const oxhelper::CCommand command =
        oxtest::transporttest::DataCommand(onPrivate ? 2 : 1, size, static_cast<std::uint32_t>(index));
    const int s = onPrivate ? 1 : 0;
    ++m_received[s];
    m_receivedBytes[s] += command.GetSizeV1();
    std::uint32_t receivers = 0;
    if (onPrivate) {
      // The private stream counts no receiver when its target's sender has gone, whereas the
      // regular stream below still counts such a subscriber and the share is booked as vanished.
      if (m_privateSubscribed && !m_participants[m_target].senderGone) {
        receivers = 1;
        CountShare(m_target);
      }
    } else {
      receivers = static_cast<std::uint32_t>(m_regularModel.size());
      for (std::size_t k : m_regularModel) CountShare(k);
    }
    // Forwarding is counted per receiver: one command of size 20 to three subscribers adds 3 and
    // 60.
    m_forwarded[s] += receivers;
    m_forwardedBytes[s] += static_cast<std::uint64_t>(command.GetSizeV1()) * receivers;
    // The entry in m_completions has to exist before this call, as a handler may run inside it.
    // With no receiver there is no send to complete, yet Finish still expects both handlers to
    // have run.
    if (onPrivate) {
      m_private->HandleIncomingCommand(command, count(0), count(1));
    } else {
      m_regular->HandleIncomingCommand(command, count(0), count(1));
    }
  }

  // A share to participant k whose sender has gone reaches no sender.
  void CountShare(std::size_t k) {
    if (m_participants[k].senderGone) ++m_vanishedShares;
  }

  void Subscribe(bool onPrivate, std::size_t k, bool notify) {
    const FuzzParticipant& participant = m_participants[k];
    const auto sender = SenderOf(k);
    if (onPrivate) {
      oxhelper::MeetingError expected = oxhelper::MeetingError_Success;
      // The order of these cases is part of the check: unreachable comes before a wrong target,
      // and that before a repeated subscription. Unlike the regular stream, the private one also
      // refuses a participant whose own session has ended.
      if (!SourceAlive() || participant.senderGone || participant.sessionGone) {
        expected = oxhelper::MeetingError_ParticipantUnreachable;
      } else if (m_targetSet && m_target != k) {
        // The target outlives its subscription. If participant 1 subscribes and unsubscribes,
        // participant 2 is still refused, while 1 may subscribe again.
        expected = oxhelper::MeetingError_NotPrivateTarget;
      } else if (m_privateSubscribed) {
        expected = oxhelper::MeetingError_AlreadySubscribed;
      }
      MeetingFuzzCheck(m_private->AddSubscriber(sender, participant.live.id, {}, notify) == expected);
      if (expected == oxhelper::MeetingError_Success) {
        m_targetSet = true;
        m_target = k;
        m_privateSubscribed = true;
      }
    } else {
      oxhelper::MeetingError expected = oxhelper::MeetingError_Success;
      if (!SourceAlive() || participant.senderGone) {
        expected = oxhelper::MeetingError_ParticipantUnreachable;
      } else if (std::find(m_regularModel.begin(), m_regularModel.end(), k) != m_regularModel.end()) {
        expected = oxhelper::MeetingError_AlreadySubscribed;
      }
      MeetingFuzzCheck(m_regular->AddSubscriber(sender, participant.live.id, {}, notify) == expected);
      // Appending keeps the order of subscription, which CheckSubscribers compares as well.
      if (expected == oxhelper::MeetingError_Success) m_regularModel.push_back(k);
    }
    CheckSubscribers();
  }

  void Unsubscribe(bool onPrivate, std::size_t k, bool notify) {
    const auto sender = SenderOf(k);
    if (onPrivate) {
      // The private stream is modelled as comparing sender pointers, with null for one that has
      // gone. If the target and participant k have both lost their senders, the two nulls match
      // and the removal succeeds, even when k is not the target.
      const auto stored = m_participants[m_target].senderGone ? nullptr : SenderOf(m_target);
      const bool removes = m_privateSubscribed && stored == sender;
      MeetingFuzzCheck(m_private->RemoveSubscriber(sender, {}, notify) ==
                       (removes ? oxhelper::MeetingError_Success : oxhelper::MeetingError_NotSubscribed));
      if (removes) m_privateSubscribed = false;
    } else {
      // Here a null sender matches nobody, so a subscriber whose sender has gone stays in the
      // model until Close clears it.
      auto it = m_participants[k].senderGone ? m_regularModel.end()
                                             : std::find(m_regularModel.begin(), m_regularModel.end(), k);
      MeetingFuzzCheck(m_regular->RemoveSubscriber(sender, {}, notify) ==
                       (it != m_regularModel.end() ? oxhelper::MeetingError_Success
                                                   : oxhelper::MeetingError_NotSubscribed));
      if (it != m_regularModel.end()) m_regularModel.erase(it);
    }
    CheckSubscribers();
  }

  void Close(bool onPrivate, bool notify) {
    if (onPrivate) {
      m_private->Close(m_broadcaster, notify);
      // A target whose sender has gone remains listed after Close. The target itself is kept in
      // either case.
      if (m_targetSet && !m_participants[m_target].senderGone) m_privateSubscribed = false;
    } else {
      m_regular->Close(m_broadcaster, notify);
      m_regularModel.clear();
    }
    CheckSubscribers();
  }

  void CheckSubscribers() {
    std::vector<oxhelper::ParticipantIdentifier> regular;
    for (std::size_t k : m_regularModel) regular.push_back(m_participants[k].live.id);
    // This compares order as well as membership.
    MeetingFuzzCheck(m_regular->GetSubscribers() == regular);
    const auto target = m_private->GetSubscribers();
    MeetingFuzzCheck(target.size() == (m_privateSubscribed ? 1u : 0u));
    if (m_privateSubscribed) MeetingFuzzCheck(target[0] == m_participants[m_target].live.id);
  }

  // Completes every data send participant k's session holds.
  void Complete(std::size_t k, int error) {
    const auto& remote = m_participants[k].live.remote;
    if (!remote) return;
    std::vector<oxtest::transporttest::RecordingRemoteSender::Send> sends;
    {
      // The sends are swapped out under the lock and their handlers run after its release, so a
      // handler that leads to a new send does not meet a held mutex. Such a send waits for the
      // next Complete.
      std::lock_guard lock(remote->mutex);
      sends.swap(remote->sends);
    }
    const boost::system::error_code code = error != 0 ? oxasiolib::MakeAsioLibError(error) : boost::system::error_code();
    for (auto& send : sends) {
      if (send.handler) send.handler(code);
      if (send.ackHandler) send.ackHandler(code);
    }
  }

  // The participant's session ends: its outstanding sends fail, later ones
  // complete with AsioLib 13 in its prioritized sender.
  void EndSession(std::size_t k) {
    // This has to come before the reset, because Complete does nothing once remote is null.
    Complete(k, oxasiolib::AsioLib_RemoteSessionEnding);
    m_participants[k].live.remote.reset();
    m_participants[k].sessionGone = true;
  }

  // Declared first and so destroyed last, after the streams that were given its executor.
  boost::asio::io_context m_io;
  std::vector<FuzzParticipant> m_participants;
  std::shared_ptr<oxasiolib::PrioritizedCommandFactory> m_factory =
      std::make_shared<oxasiolib::PrioritizedCommandFactory>();
  RecordingBroadcaster m_broadcaster;
  std::shared_ptr<oxasiolib::RegularStream> m_regular;
  std::shared_ptr<oxasiolib::PrivateStream> m_private;

  // Participant indices in order of subscription, without duplicates.
  std::vector<std::size_t> m_regularModel;
  bool m_targetSet = false;
  std::size_t m_target = 0;
  bool m_privateSubscribed = false;

  // One entry per data command, holding how often each of its two handlers ran.
  std::vector<std::array<int, 2>> m_completions;
  // In these four arrays index 0 is the regular stream and index 1 the private one.
  std::array<std::uint32_t, 2> m_received{};
  std::array<std::uint64_t, 2> m_receivedBytes{};
  std::array<std::uint32_t, 2> m_forwarded{};
  std::array<std::uint64_t, 2> m_forwardedBytes{};
  std::uint64_t m_vanishedShares = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A static local, so logging is quieted once per process, on the first input.
  static const bool quiet = oxfuzz::QuietLogging();
  (void)quiet;
  if (size < 1 || size > 100000) return 0;
  if ((data[0] & 1) == 0) {
    RunRequest(data + 1, size - 1);
    return 0;
  }
  MeetingFuzzWorld world;
  std::size_t at = 1;
  // An odd byte left at the end is ignored, as is everything past the operation limit.
  for (std::size_t n = 0; n < kMeetingFuzzMaxOperations && at + 2 <= size; ++n, at += 2) world.Apply(data[at], data[at + 1]);
  world.Finish();
  return 0;
}

}  // namespace oxfuzz::meeting_stream_fuzz
