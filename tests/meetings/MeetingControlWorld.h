/*
 * Lets a test drive a whole meeting control without starting a thread: write a command, hand it in
 * over a recording connection, then read what came out. A command goes from the peer kit's form
 * through Carrier into CmdMeetingControl. Work that the control posts waits in io until Run polls
 * it, which Send and Advance do themselves. The results are then found in the connections' sends,
 * the journal, the created senders and the list of removed participants. Ownership of the
 * factories passes to the control, while the world keeps plain pointers to read them.
 */
#pragma once
// A meeting control with recording collaborators, without the test framework
// (the fuzz target and the benchmark use it too):
//
// - TestMeetingControl: the control with a connection text of its own
//   ("connection <id>"), connections allowed or not as a test says, and a
//   record of the organizers it was told about.
// - RecordingSenderFactory: a recording prioritized sender per connection.
// - RecordingStreamFactory and RecordingStream: streams that record each call
//   the control makes (in one journal shared by all streams, in call order)
//   and answer with the results a test sets.
// - MeetingControlWorld: the control over an I/O service and a manual clock,
//   the meeting's connections (recording remote senders) and helpers that
//   write meeting commands with the peer kit and hand them in.

#include "core/commands/CCommand.h"
#include "core/commands/DataStream.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "meetings/CMeetingControl.h"
#include "meetings/CParticipantRouter.h"
#include "meetings/CParticipantRouterFactory.h"
#include "meetings/IPrioritizedSenderFactory.h"
#include "meetings/MessageSendingStrategyFactory.h"
#include "support/ManualClock.h"
#include "tests/peers/wire/WireBCommand.h"
#include "tests/peers/wire/WireMeeting.h"
#include "tests/transport/RecordingRemoteSender.h"
#include "tests/transport/streams/StreamDoubles.h"
#include "transport/streams/IBroadcaster.h"
#include "transport/streams/IStream.h"
#include "transport/streams/IStreamFactory.h"
#include "transport/streams/PrioritizedCommandFactory.h"

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace oxtest::meetingstest {

using transporttest::RecordingRemoteSender;

// Replaces the answers that would depend on a real connection. The inherited constructors are used
// as they are, so the rest of the behaviour is that of CMeetingControl.
class TestMeetingControl : public oxasiolib::CMeetingControl {
 public:
  using CMeetingControl::CMeetingControl;
  // The text follows from the id alone: the world's first connection gives "connection 1000", and
  // a null connection gives an empty text.
  std::wstring GetConnectionText(const std::shared_ptr<oxasiolib::IRemoteSender>& connection) override {
    return connection ? L"connection " + std::to_wstring(connection->GetId()) : L"";
  }
  // The connection is not looked at, so one switch allows or refuses all of them, from the next
  // question on.
  bool IsConnectionAllowed(const std::shared_ptr<oxasiolib::IRemoteSender>&) override { return allowed; }
  void OnParticipantBecameOrganizer(const std::shared_ptr<oxasiolib::CParticipantRouter>& participant) override {
    // Guards madeOrganizers; a test that reads the list while the control may run on another
    // thread has to take the same lock.
    std::lock_guard lock(mutex);
    madeOrganizers.push_back(participant->GetIdentifier());
  }
  std::atomic<bool> allowed{true};
  std::mutex mutex;
  std::vector<oxhelper::ParticipantIdentifier> madeOrganizers;
};

// Holds a strong reference to each sender it made. A sender therefore stays alive as long as the
// factory does, even after the control has let go of it.
class RecordingSenderFactory : public oxasiolib::IPrioritizedSenderFactory {
 public:
  std::shared_ptr<oxasiolib::IPrioritizedSender> Create(
      const std::shared_ptr<oxasiolib::IRemoteSender>& connection) override {
    auto sender = std::make_shared<transporttest::RecordingPrioritizedSender>(connection);
    std::lock_guard lock(mutex);
    created.push_back(sender);
    return sender;
  }
  std::mutex mutex;
  std::vector<std::shared_ptr<transporttest::RecordingPrioritizedSender>> created;
};

// One journal line per call: "<stream id> <operation> <arguments>".
struct StreamJournal {
  // Takes the line by value and moves it in, so that the text is built before the lock is taken.
  void Add(std::string line) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
  }
  // Returns a copy, so the caller can go through the lines without the lock while more are added.
  std::vector<std::string> Lines() {
    std::lock_guard lock(mutex);
    return lines;
  }
  void Clear() {
    std::lock_guard lock(mutex);
    lines.clear();
  }
  std::mutex mutex;
  std::vector<std::string> lines;
};

// Session number first, then client number: ParticipantIdentifier(7, 100000002) becomes
// "7:100000002".
inline std::string Text(const oxhelper::ParticipantIdentifier& id) {
  return std::to_string(id.GetSessionNumber()) + ":" + std::to_string(id.GetClientNumber());
}

// Does no streaming. A call is turned into a journal line and answered from the descriptor, the
// kind given at creation or the results set by the test.
class RecordingStream : public oxasiolib::IStream {
 public:
  RecordingStream(std::shared_ptr<StreamJournal> journal, const oxhelper::DataStream& descriptor,
                  oxasiolib::StreamKind kind)
      : m_journal(std::move(journal)), m_descriptor(descriptor), m_kind(kind) {}

  void SendRegistration(const std::shared_ptr<oxasiolib::IRemoteSender>& sender, bool synchronisation) override {
    Add("SendRegistration " + std::to_string(sender ? sender->GetId() : 0) + (synchronisation ? " sync" : ""));
  }
  void HandleIncomingCommand(const oxhelper::CCommand& command, oxasiolib::SendHandler sendHandler,
                             oxasiolib::SendHandler ackHandler) override {
    Add("HandleIncomingCommand " + std::to_string(command.GetLength()));
    // Both handlers are called before the function returns, first the send handler and then the
    // acknowledgement, so a caller that waits for them goes on at once.
    if (sendHandler) sendHandler({});
    if (ackHandler) ackHandler({});
  }
  void SendToSource(const oxhelper::CCommand&) override { Add("SendToSource"); }
  // Leaves no journal line, so a comparison of the whole journal does not show this call.
  void RepeatRestartNotice() override {}
  void Synchronize(const std::shared_ptr<oxasiolib::IRemoteSender>& sender) override {
    Add("Synchronize " + std::to_string(sender ? sender->GetId() : 0));
  }
  oxhelper::MeetingError AddSubscriber(const std::shared_ptr<oxasiolib::IPrioritizedSender>& sender,
                                       const oxhelper::ParticipantIdentifier& subscriber,
                                       const oxhelper::ParticipantIdentifier& requester, bool notify) override {
    // The sender can outlive its connection and then returns null; the line shows 0 in that case,
    // the same as for a null sender.
    const auto remote = sender ? sender->GetRemoteSender() : nullptr;
    Add("AddSubscriber " + std::to_string(remote ? remote->GetId() : 0) + " " + Text(subscriber) + " " +
        Text(requester) + (notify ? " notify" : ""));
    // The line is written whatever the result, so a call that the test makes fail is in the
    // journal too.
    return addResult;
  }
  oxhelper::MeetingError RemoveSubscriber(const std::shared_ptr<oxasiolib::IPrioritizedSender>& sender,
                                          const oxhelper::ParticipantIdentifier& requester, bool notify) override {
    const auto remote = sender ? sender->GetRemoteSender() : nullptr;
    Add("RemoveSubscriber " + std::to_string(remote ? remote->GetId() : 0) + " " + Text(requester) +
        (notify ? " notify" : ""));
    return removeResult;
  }
  void Close(oxasiolib::IBroadcaster&, bool notify) override { Add(std::string("Close") + (notify ? " notify" : "")); }
  void Restart() override { Add("Restart"); }
  oxasiolib::StreamKind GetStreamKind() const override { return m_kind; }
  std::uint32_t GetStreamID() const override { return m_descriptor.m_streamId; }
  bool IsAutoSubscribe() const override { return m_descriptor.m_autoSubscribe; }
  oxhelper::ParticipantIdentifier GetSource() const override { return m_descriptor.m_sourceParticipant; }
  const oxhelper::DataStream& GetDataStream() const override { return m_descriptor; }
  // The counters stay 0 whatever the stream was handed.
  std::uint32_t GetReceivedCount() const override { return 0; }
  std::uint32_t GetForwardedCount() const override { return 0; }
  std::uint64_t GetReceivedBytes() const override { return 0; }
  std::uint64_t GetForwardedBytes() const override { return 0; }
  // Empty even after AddSubscriber has succeeded; subscriptions have to be read from the journal.
  std::vector<oxhelper::ParticipantIdentifier> GetSubscribers() const override { return {}; }

  // Set separately for each stream and read at the moment of the call, so a test can change the
  // answer between two commands.
  oxhelper::MeetingError addResult = oxhelper::MeetingError_Success;
  oxhelper::MeetingError removeResult = oxhelper::MeetingError_Success;

 private:
  // Puts the stream id in front. For stream 5, an AddSubscriber over connection 1000 begins with
  // "5 AddSubscriber 1000".
  void Add(const std::string& line) { m_journal->Add(std::to_string(m_descriptor.m_streamId) + " " + line); }

  const std::shared_ptr<StreamJournal> m_journal;
  // A copy taken at creation, so later changes to the caller's descriptor do not reach the stream.
  const oxhelper::DataStream m_descriptor;
  const oxasiolib::StreamKind m_kind;
};

class RecordingStreamFactory : public oxasiolib::IStreamFactory {
 public:
  explicit RecordingStreamFactory(std::shared_ptr<StreamJournal> journal) : m_journal(std::move(journal)) {}

  std::shared_ptr<oxasiolib::IStream> CreateStream(const std::shared_ptr<oxasiolib::IRemoteSender>& sourceSender,
                                                   const oxhelper::ParticipantIdentifier& target,
                                                   const std::weak_ptr<oxasiolib::IPrioritizedSender>& targetSender,
                                                   const oxhelper::DataStream& descriptor,
                                                   const oxhelper::BCommand&, bool notify) override {
    // Written before refuse is looked at, so a refused creation is recorded as well. Here the
    // operation comes first and the stream id second, unlike the lines that a stream writes. The
    // word "sender" appears only if the target's sender is still alive.
    m_journal->Add("CreateStream " + std::to_string(descriptor.m_streamId) + " source " +
                   std::to_string(sourceSender ? sourceSender->GetId() : 0) + " target " + Text(target) +
                   (targetSender.lock() ? " sender" : "") + (notify ? " notify" : ""));
    if (refuse) return nullptr;
    // The first flag that is set decides, in the order private, cached, bucket: a descriptor that
    // is both private and cached becomes Private. With none of them set it stays Regular.
    oxasiolib::StreamKind kind = oxasiolib::StreamKind::Regular;
    if (descriptor.m_private) {
      kind = oxasiolib::StreamKind::Private;
    } else if (descriptor.m_cached) {
      kind = oxasiolib::StreamKind::Cached;
    } else if (descriptor.m_bucket) {
      kind = oxasiolib::StreamKind::Bucket;
    }
    auto stream = std::make_shared<RecordingStream>(m_journal, descriptor, kind);
    // Kept so that a test can reach the stream afterwards, for instance to set addResult. Refused
    // streams are not in the list.
    streams.push_back(stream);
    return stream;
  }

  bool refuse = false;
  std::vector<std::shared_ptr<RecordingStream>> streams;

 private:
  const std::shared_ptr<StreamJournal> m_journal;
};

// Roles.
inline constexpr std::int32_t kPresenter = 1;
// The roles are separate bits and can be combined: presenter and organizer together are 5.
inline constexpr std::int32_t kSpectator = 2;
inline constexpr std::int32_t kOrganizer = 4;

// The casts are needed because braces do not allow a narrowing conversion. A number of -1 becomes
// 4294967295 with the same 32 bits.
inline peers::WireParticipant Wire(const oxhelper::ParticipantIdentifier& id) {
  return {static_cast<std::uint32_t>(id.GetSessionNumber()), static_cast<std::uint32_t>(id.GetClientNumber())};
}

// A meeting command as a participant writes it: class 6, Source when given.
inline peers::WireBCommand MeetingCommand(std::uint8_t type, const oxhelper::ParticipantIdentifier& source = {}) {
  peers::WireBCommand command(type, peers::kWireMeetingClass);
  // The null identifier stands for "no Source", so this helper cannot write a Source that is
  // present but null.
  if (source != oxhelper::ParticipantIdentifier()) peers::WireSetParticipant(command, peers::kWireMeetingSource, Wire(source));
  return command;
}

// Keeps the bit pattern of negative values: -5 is written as 4294967291.
inline void WireSetInt(peers::WireBCommand& command, std::uint8_t id, std::int32_t value) {
  command.SetUInt(id, static_cast<std::uint32_t>(value));
}

// The add-participant message of a joining participant: Source and role flags.
inline peers::WireBCommand AddParticipantCommand(const oxhelper::ParticipantIdentifier& id, std::int32_t roles) {
  peers::WireBCommand command = MeetingCommand(4, id);
  WireSetInt(command, 100, roles);
  return command;
}

// A CMD_MEETING_CONTROL carrying the command as it stands (no parameter added).
inline oxhelper::CCommand Carrier(const peers::WireBCommand& command) {
  // Named because the constructor needs both its address and its size, and the bytes have to live
  // until the command has been built.
  const auto body = command.Serialize();
  return oxhelper::CCommand(peers::kWireMeetingControl, body.data(), static_cast<std::uint32_t>(body.size()));
}

class MeetingControlWorld {
 public:
  // With recording streams, or with the stream factory given.
  // Without processors, the control is as its owner left it before CreateMessageProcessors.
  explicit MeetingControlWorld(std::int32_t meetingType = 3, std::unique_ptr<oxasiolib::IStreamFactory> streams = {},
                               bool processors = true) {
    auto senders = std::make_unique<RecordingSenderFactory>();
    // Taken before the unique_ptr is moved into the control, after which it would be null.
    senderFactory = senders.get();
    if (!streams) {
      auto recording = std::make_unique<RecordingStreamFactory>(journal);
      streamFactory = recording.get();
      streams = std::move(recording);
    }
    control = std::make_shared<TestMeetingControl>(
        meetingType, 0, 77, nullptr, nullptr, std::make_shared<oxasiolib::CParticipantRouterFactory>(),
        std::make_shared<oxasiolib::PrioritizedCommandFactory>(), 1,
        std::make_unique<oxasiolib::MessageSendingStrategyFactory>(), std::move(streams), std::move(senders),
        [this](const oxhelper::ParticipantIdentifier& id) {
          // Runs when the control reports a participant as removed. The lambda holds this, so the
          // world must stay where it is while the control can still call it.
          std::lock_guard lock(mutex);
          removed.push_back(id);
        },
        io, clock->Factory());
    // Called after construction, as a separate step, so that a test can also look at the control
    // before it has processors.
    if (processors) control->CreateMessageProcessors();
  }

  // A new connection with its own id.
  std::shared_ptr<RecordingRemoteSender> Connect() {
    auto connection = std::make_shared<RecordingRemoteSender>();
    // Ids run 1000, 1001 and so on, and none is 0, which the journal uses for "no connection".
    // They follow the size of the list, so taking an entry out would make a later id repeat.
    connection->id = 1000 + connections.size();
    // The world holds a reference too, so a test that drops its own pointer has not yet released
    // the connection.
    connections.push_back(connection);
    return connection;
  }

  // Hands the command in over the connection, then runs what the control posted.
  void Send(const std::shared_ptr<RecordingRemoteSender>& connection, const peers::WireBCommand& command,
            oxasiolib::SendHandler sendHandler = {}, oxasiolib::SendHandler ackHandler = {}) {
    // The command's immediate effects happen in this call; whatever the control posted to io
    // happens in Run below.
    control->CmdMeetingControl(Carrier(command), connection, nullptr, false, std::move(sendHandler),
                               std::move(ackHandler));
    Run();
  }
  void Join(const std::shared_ptr<RecordingRemoteSender>& connection, const oxhelper::ParticipantIdentifier& id,
            std::int32_t roles) {
    Send(connection, AddParticipantCommand(id, roles));
  }
  void Run() {
    // An io_context that has run out of work counts as stopped, and poll would then return without
    // running anything. restart clears that state; poll runs what is ready and does not wait.
    io.restart();
    io.poll();
  }
  // Moves the manual clock on and runs what became due.
  void Advance(const boost::posix_time::time_duration& by) {
    // The clock goes first, so that timers which became due are ready when io is polled.
    clock->Advance(by);
    Run();
  }
  // Forgets what every connection was sent.
  void ClearSends() {
    // Leaves the journal, the removed list and the noted organizers as they are; the journal has
    // its own Clear.
    for (const auto& connection : connections) {
      std::lock_guard lock(connection->mutex);
      connection->sends.clear();
      connection->ends.clear();
    }
  }

  // Declared ahead of the control, which is built over it, and so destroyed after the world has
  // dropped its reference to the control.
  boost::asio::io_context io;
  std::shared_ptr<ManualClock> clock = ManualClock::Create();
  std::shared_ptr<StreamJournal> journal = std::make_shared<StreamJournal>();
  // Does not own the factory; it must not be used once the control that took it over is gone.
  RecordingSenderFactory* senderFactory = nullptr;
  RecordingStreamFactory* streamFactory = nullptr;  // null with a factory given
  std::shared_ptr<TestMeetingControl> control;
  std::vector<std::shared_ptr<RecordingRemoteSender>> connections;
  // Guards removed, which the control's callback fills.
  std::mutex mutex;
  std::vector<oxhelper::ParticipantIdentifier> removed;
};

}  // namespace oxtest::meetingstest
