#pragma once
// A session record with the product's pseudo-routable command handler (its
// router, loopback and relay senders, meeting control and commit handler),
// its carrier-command sender and carrier control, over recording doubles:
// the current remote sender and the remote session record every send and
// complete it (posted, with success), the stream manager and the meeting
// receivers note what reaches them in one journal, so that tests see the
// order across members. Everything runs on the world's own I/O service,
// which the test runs until the event it waits for. Without the test
// framework, so that the fuzz target uses it too.

#include "core/commands/BCommand.h"
#include "core/commands/CCommand.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "network/routing/CPseudoRouter.h"
#include "network/routing/CPseudoRoutingSession.h"
#include "network/routing/PseudoRoutableCmdHandler.h"
#include "network/session/CarrierControl.h"
#include "network/session/OXSessionInformation.h"
#include "network/streams/CCommandSender.h"
#include "tests/network/session/SessionMemberDoubles.h"
#include "tests/network/session/SessionTestDoubles.h"
#include "tests/transport/RecordingRemoteSession.h"
#include "transport/session/IRemoteSender.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace oxtest::routingtest {

struct JournalEntry {
  std::string where;  // "sender", "remote", "streams", "meeting", "authentication"
  oxhelper::CCommand command;
  oxhelper::CarrierType selection = oxhelper::CarrierType::BestCarrier;
  bool withHandler = false;
  bool withAck = false;
};

class Journal {
 public:
  void Add(JournalEntry entry) {
    std::lock_guard lock(m_mutex);
    m_entries.push_back(std::move(entry));
  }
  std::vector<JournalEntry> Entries() const {
    std::lock_guard lock(m_mutex);
    return m_entries;
  }
  std::vector<JournalEntry> At(const std::string& where) const {
    std::vector<JournalEntry> found;
    for (const JournalEntry& entry : Entries()) {
      if (entry.where == where) found.push_back(entry);
    }
    return found;
  }
  void Clear() {
    std::lock_guard lock(m_mutex);
    m_entries.clear();
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<JournalEntry> m_entries;
};

// Completes what it is given, posted, with the error set (success by default).
inline void PostCompletion(boost::asio::io_context& io, oxasiolib::SendHandler handler,
                           oxasiolib::SendHandler ackHandler, boost::system::error_code error) {
  boost::asio::post(io, [handler = std::move(handler), ackHandler = std::move(ackHandler), error]() {
    if (handler) handler(error);
    if (ackHandler) ackHandler(error);
  });
}

// The session's current remote sender.
class JournalSender : public oxasiolib::IRemoteSender {
 public:
  JournalSender(boost::asio::io_context& io, std::shared_ptr<Journal> journal) : m_io(io), m_journal(std::move(journal)) {}
  void SendCommand(const oxhelper::CCommand& command, oxasiolib::SendHandler handler, oxasiolib::SendHandler ackHandler,
                   oxhelper::CarrierType selection) override {
    m_journal->Add({"sender", command, selection, static_cast<bool>(handler), static_cast<bool>(ackHandler)});
    if (onSend) onSend(command);
    PostCompletion(m_io, std::move(handler), std::move(ackHandler), {});
  }
  void DisconnectAndEndSession(std::uint32_t) override {}
  // Set before anything is sent: what goes to the partner, as it leaves.
  std::function<void(const oxhelper::CCommand&)> onSend;
  std::uint64_t GetId() const override { return 4711; }

 private:
  boost::asio::io_context& m_io;
  const std::shared_ptr<Journal> m_journal;
};

// The session's remote session: its direct sends go to the journal.
class JournalRemoteSession : public transporttest::RecordingRemoteSession {
 public:
  JournalRemoteSession(boost::asio::io_context& io, std::shared_ptr<Journal> journal)
      : RecordingRemoteSession(io), m_io(io), m_journal(std::move(journal)) {}
  void SendCmd(const oxhelper::CCommand& command, oxasiolib::SendHandler handler, oxasiolib::SendHandler ackHandler,
               oxhelper::CarrierType selection) override {
    m_journal->Add({"remote", command, selection, static_cast<bool>(handler), static_cast<bool>(ackHandler)});
    PostCompletion(m_io, std::move(handler), std::move(ackHandler), {});
  }

 private:
  boost::asio::io_context& m_io;
  const std::shared_ptr<Journal> m_journal;
};

class JournalStreamManager : public sessiontest::RecordingStreamManager {
 public:
  JournalStreamManager(oxnetwork::OXSessionInformation& session, std::shared_ptr<Journal> journal)
      : RecordingStreamManager(session), m_journal(std::move(journal)) {}
  void PostIncomingStreamCommand(const oxhelper::CCommand& command) override {
    m_journal->Add({"streams", command});
  }

 private:
  const std::shared_ptr<Journal> m_journal;
};

// A receiver of a command class: the BCommand, serialised again, as a 57.
class JournalReceiver : public sessiontest::RecordingClassHandler {
 public:
  JournalReceiver(oxnetwork::OXSessionInformation& session, std::string where, std::shared_ptr<Journal> journal)
      : RecordingClassHandler(session), m_where(std::move(where)), m_journal(std::move(journal)) {}

 protected:
  bool HandleCommand(oxhelper::BCommand& command) override {
    const oxhelper::ByteArrayTuple bytes = command.Serialize();
    m_journal->Add({m_where, oxhelper::CCommand(57, bytes.second.get(), static_cast<std::uint32_t>(bytes.first))});
    return RecordingClassHandler::HandleCommand(command);
  }

 private:
  const std::string m_where;
  const std::shared_ptr<Journal> m_journal;
};

inline const oxhelper::ParticipantIdentifier kDevice(11, 100);
inline const oxhelper::ParticipantIdentifier kPartner(12, 200);

// Counts the completions of a handler and keeps their errors.
struct Completions {
  oxasiolib::SendHandler Handler() {
    return [this](const boost::system::error_code& error) { errors.push_back(error); };
  }
  std::vector<boost::system::error_code> errors;
};

// The parameter command a carrier command carries; none unless it is exactly one.
inline std::optional<oxhelper::BCommand> Inner(const oxhelper::CCommand& command) {
  oxhelper::BCommand inner;
  if (!command.GetData() || inner.TryDeserialize(command.GetData(), command.GetLength()) != command.GetLength()) {
    return std::nullopt;
  }
  return inner;
}

// A CMD_MEETING_CONTROL carrying the command as it stands.
inline oxhelper::CCommand MeetingCarrier(const oxhelper::BCommand& command) {
  const oxhelper::ByteArrayTuple bytes = command.Serialize();
  return oxhelper::CCommand(57, bytes.second.get(), static_cast<std::uint32_t>(bytes.first));
}

class PseudoRouterWorld {
 public:
  PseudoRouterWorld() {
    session = oxnetwork::OXSessionInformation::Create();
    session->remoteSessionId = 77;
    remote = std::make_shared<JournalRemoteSession>(io, journal);
    remote->SetCurrentCarrierType(oxhelper::CarrierType::Router);
    session->remoteSession = remote;
    sender = std::make_shared<JournalSender>(io, journal);
    session->SetCurrentRemoteSender(sender);
    session->carrierCommandSender = std::make_unique<oxnetwork::CCommandSender>(*session);
    session->carrierControl = std::make_unique<oxnetwork::CarrierControl>(*session);
    session->streamManager = std::make_unique<JournalStreamManager>(*session, journal);
    session->meetingCommandReceiver = std::make_unique<JournalReceiver>(*session, "meeting", journal);
    session->meetingAuthenticationReceiver = std::make_unique<JournalReceiver>(*session, "authentication", journal);
    session->participantManager = std::make_unique<sessiontest::RecordingParticipantManager>(*session);
    session->sessionControl = std::make_unique<sessiontest::RecordingSessionControl>(*session);
    session->pseudoRoutableCmdHandler = std::make_unique<oxnetwork::PseudoRoutableCmdHandler>(*session, io);
  }
  ~PseudoRouterWorld() {
    // What is still posted holds senders and handlers: run it off first.
    Run();
  }

  oxnetwork::PseudoRoutableCmdHandler& Handler() {
    return static_cast<oxnetwork::PseudoRoutableCmdHandler&>(*session->pseudoRoutableCmdHandler);
  }
  std::shared_ptr<oxnetwork::CPseudoRouter> Router() { return Handler().GetPseudoRouter(); }
  sessiontest::RecordingSessionControl& Control() {
    return static_cast<sessiontest::RecordingSessionControl&>(*session->sessionControl);
  }
  sessiontest::RecordingParticipantManager& Participants() {
    return static_cast<sessiontest::RecordingParticipantManager&>(*session->participantManager);
  }
  // The session-mode word 3 (the route value).
  void SetRouteValue(std::uint32_t value) {
    for (int i = 0; i < 4; ++i) session->sessionMode[12 + i] = static_cast<std::uint8_t>(value >> (8 * i));
  }

  // Runs everything posted until nothing is left.
  void Run() {
    io.restart();
    io.poll();
  }
  // Runs handlers one by one until the condition holds; false when the work
  // ran out before it did.
  bool RunUntil(const std::function<bool()>& condition) {
    io.restart();
    while (!condition()) {
      if (io.poll_one() == 0) return condition();
    }
    return true;
  }

  boost::asio::io_context io;
  std::shared_ptr<Journal> journal = std::make_shared<Journal>();
  std::shared_ptr<oxnetwork::OXSessionInformation> session;
  std::shared_ptr<JournalRemoteSession> remote;
  std::shared_ptr<JournalSender> sender;
};

}  // namespace oxtest::routingtest
