// Drives a remote-support session, over a pipe socket and with a test module
// manager of two started modules (chat on stream 22, answering stream
// command 6; screenshot, taking RS 48), through steps read from the input:
// the partner's commands, stream reports and registration answers of the
// participant manager, commands handed over for any stream type (alone or in
// bursts), time passing, and the session's own operations. Traps on a state
// going back, on a second RS 13 or RS 15, on more than a cache's cap leaving
// at one subscription, and on a command first handed over after the session
// ended (a flush of commands cached before is allowed).
//
// Input: steps, each an operation byte (low three bits the kind) and its bytes:
//  0 a partner command in its wire form; bits 3-4 of the operation byte: as
//    read, class 12, class 4, or class 12 with the type 12, 13, 15 or 58 of
//    bits 5-6
//  1 a subscription report (3 bytes: type, who: bit 0 the partner, bit 1
//    private, bit 2 a standard slot; stream ID)
//  2 a new-stream report (2 bytes: type, who)
//  3 a registration answer (2 bytes: which registration, how: low two bits
//    an answer with a stream ID, a refusal, a time-out or an abort)
//  4 a command handed over (2 bytes: stream type 14 plus 0-11, bit 0 tracked)
//  5 a burst of them (2 bytes: stream type, count / 8)
//  6 time passes (1 byte: seconds, 0-19)
//  7 a session operation (1 byte: low three bits the teardown, the
//    synchronisation event, a stream asked for (type in the high bits), the
//    setup completed, an access-control exchange of the second version, the
//    socket closed)
#include "core/commands/BCommand.h"
#include "fuzz/FuzzSupport.h"
#include "ipc/CBCommandCallback.h"
#include "remotesupport/CRemoteSupportSession.h"
#include "tests/remotesupport/RemoteSupportSessionWorld.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/signals2/connection.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

namespace oxfuzz::remote_support_session_fuzz {
namespace {

using oxhelper::BCommand;
using oxtest::RemoteSupportSessionWorld;
using State = oxremotesupport::CStatefulSession::SessionState;

// Commands the input hands over carry their number here.
constexpr std::uint8_t kMarker = 200;
constexpr std::uint32_t kEnded = State::SessionState_Ended;

void Require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "RemoteSupportSessionFuzz: %s\n", what);
  std::abort();
}

class Run {
 public:
  Run() : m_world(Options()) {
    m_world.factory->scripts[3] = {.streamType = 22, .streamCommandTypes = {6}, .answerType = 6};
    m_world.factory->scripts[12] = {.rsTypes = {48}};
    m_world.Module(3, oxremotesupport::RunState_Started);
    m_world.Module(12, oxremotesupport::RunState_Started);
    m_last = m_world.session->GetState();
    m_stateConnection = m_world.session->ConnectStateChanged([this](State state) {
      Require(state == 2 || state == 4 || state == 8 || state == 16 || state == 32, "a state that does not exist");
      Require(state > m_last, "the state went back");
      m_last = state;
    });
    m_world.socket->SetPartner([this](oxtest::PipeSocket&, const BCommand& sent) { Sent(sent); });
  }

  // False when the input is spent or unreadable.
  bool Step(const std::uint8_t*& next, const std::uint8_t* end) {
    const std::uint8_t op = *next++;
    const auto take = [&](std::size_t count) {
      if (static_cast<std::size_t>(end - next) < count) return false;
      return true;
    };
    switch (op & 7) {
      case 0: {
        BCommand command;
        const std::size_t used = command.TryDeserialize(next, static_cast<std::size_t>(end - next));
        if (used == 0) return false;
        next += used;
        static const std::uint8_t kTypes[] = {12, 13, 15, 58};
        switch ((op >> 3) & 3) {
          case 1:
            command.SetCommandClass(12);
            break;
          case 2:
            command.SetCommandClass(4);
            break;
          case 3:
            command = WithType(command, kTypes[(op >> 5) & 3]);
            break;
          default:
            break;
        }
        m_world.PartnerSends(command);
        return true;
      }
      case 1: {
        if (!take(3)) return false;
        oxhelper::DataStream stream = oxtest::RecordingParticipantManager::Stream(next[0] % 25, next[2], Own());
        stream.m_private = (next[1] & 2) != 0;
        stream.m_standardSlot = (next[1] & 4) != 0 ? 2 : 0;
        const oxhelper::ParticipantIdentifier subscriber = (next[1] & 1) != 0 ? Partner() : Own();
        next += 3;
        m_flushed = 0;
        m_flushedBytes = 0;
        m_inSubscription = true;
        m_world.participants->ReportSubscription(stream, subscriber);
        m_world.Drain();
        m_inSubscription = false;
        Require(m_flushed <= oxremotesupport::CRemoteSupportSession::kCacheCapCommands,
                "more commands left at one subscription than a cache holds");
        Require(m_flushedBytes <= oxremotesupport::CRemoteSupportSession::kCacheCapBytes + 1024 * 1024,
                "more bytes left at one subscription than a cache holds");
        return true;
      }
      case 2: {
        if (!take(2)) return false;
        oxhelper::DataStream stream =
            oxtest::RecordingParticipantManager::Stream(next[0] % 25, 1, (next[1] & 1) != 0 ? Partner() : Own());
        stream.m_private = (next[1] & 2) != 0;
        next += 2;
        m_world.participants->ReportNewStream(stream);
        m_world.Drain();
        return true;
      }
      case 3: {
        if (!take(2)) return false;
        const auto registrations = m_world.participants->Registrations();
        const std::uint8_t which = next[0];
        const std::uint8_t how = next[1];
        next += 2;
        if (registrations.empty()) return true;
        const std::size_t index = which % registrations.size();
        switch (how & 3) {
          case 0:
            m_world.participants->AnswerRegistration(index, how >> 2);
            break;
          case 1:
            m_world.participants->AnswerRegistration(index, 0, how >> 2);
            break;
          case 2:
            m_world.participants->FailRegistration(index, oxclientbase::CBCommandCallback::Result_TimedOut);
            break;
          default:
            m_world.participants->FailRegistration(index, oxclientbase::CBCommandCallback::Result_Aborted);
            break;
        }
        m_world.Drain();
        return true;
      }
      case 4:
      case 5: {
        if (!take(2)) return false;
        const std::uint32_t type = 14 + next[0] % 12;
        const bool burst = (op & 7) == 5;
        const std::size_t count = burst ? static_cast<std::size_t>(next[1]) * 8 + 1 : 1;
        const bool tracked = !burst && (next[1] & 1) != 0;
        next += 2;
        for (std::size_t i = 0; i < count; ++i) HandOver(type, tracked);
        m_world.Drain();
        return true;
      }
      case 6:
        if (!take(1)) return false;
        m_world.Advance(boost::posix_time::seconds(*next++ % 20));
        return true;
      default: {
        if (!take(1)) return false;
        const std::uint8_t how = *next++;
        SessionOperation(how & 7, 14 + (how >> 3) % 12);
        return true;
      }
    }
  }

 private:
  static RemoteSupportSessionWorld::Options Options() {
    RemoteSupportSessionWorld::Options options;
    options.supported = {{3, {1, 0}}, {12, {1, 0}}};
    return options;
  }
  static oxhelper::ParticipantIdentifier Own() {
    return {RemoteSupportSessionWorld::kSessionId, RemoteSupportSessionWorld::kOwnClient};
  }
  static oxhelper::ParticipantIdentifier Partner() {
    return {RemoteSupportSessionWorld::kSessionId, RemoteSupportSessionWorld::kPartnerClient};
  }
  static BCommand WithType(const BCommand& command, std::uint8_t type) {
    BCommand typed(type);
    for (const auto& [id, param] : command.GetParams()) typed.AddParamByteArray(id, command.GetParam(id));
    typed.SetCommandClass(12);
    return typed;
  }

  void HandOver(std::uint32_t type, bool tracked) {
    const std::int32_t number = ++m_handed;
    m_handedState[number] = m_world.session->GetState();
    BCommand command = RemoteSupportSessionWorld::RS(17);
    command.AddParamInt(kMarker, number);
    if (tracked) {
      m_world.session->SendRSCommandTracked(command, type);
    } else {
      m_world.session->SendRSCommand(command, type);
    }
  }

  void SessionOperation(std::uint8_t which, std::uint32_t type) {
    auto& session = m_world.session;
    switch (which) {
      case 0:
        session->SendSessionTeardown(0);
        break;
      case 1:
        m_world.Synchronised();
        break;
      case 2:
        session->CreateModuleStream(type);
        break;
      case 3:
        m_world.OnStrand([&session] {
          if (session->GetState() == State::SessionState_Setup) session->setState(State::SessionState_Running);
        });
        break;
      case 4:
        session->SetNegotiatedFlags(2);
        m_world.OnStrand([&session, type] {
          session->SendAccessControls((type & 1) != 0);
          session->ApplyRemoteAccessControls(std::make_shared<BCommand>(RemoteSupportSessionWorld::RS(58)));
        });
        break;
      case 5:
        m_world.socket->Close(false);
        session->NewSocketData();
        break;
      default:
        break;
    }
    m_world.Drain();
  }

  void Sent(const BCommand& sent) {
    if (m_inSubscription) {
      ++m_flushed;
      m_flushedBytes += sent.GetSerializedSize();
    }
    const auto marker = sent.GetParamInt(kMarker);
    if (marker.first == 4) {
      const auto handed = m_handedState.find(marker.second);
      Require(handed != m_handedState.end(), "a command nobody handed over");
      Require(handed->second != kEnded, "a command handed over after the end was sent");
      return;
    }
    Require(m_inSubscription || m_world.session->GetState() != kEnded, "the session sent after its end");
    if (sent.GetCommandClass() != 12) return;
    if (sent.GetCommandType() == 13) Require(++m_teardownResponses == 1, "a second RS 13");
    if (sent.GetCommandType() == 15) Require(++m_ends == 1, "a second RS 15");
  }

  RemoteSupportSessionWorld m_world;
  boost::signals2::scoped_connection m_stateConnection;
  std::uint32_t m_last = 0;
  std::int32_t m_handed = 0;
  std::map<std::int32_t, std::uint32_t> m_handedState;
  bool m_inSubscription = false;
  std::size_t m_flushed = 0;
  std::uint64_t m_flushedBytes = 0;
  int m_teardownResponses = 0;
  int m_ends = 0;
};

}  // namespace
}  // namespace oxfuzz::remote_support_session_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging();
  (void)quiet;
  using oxfuzz::remote_support_session_fuzz::Run;
  Run run;
  oxfuzz::RunSteps(run, data, size, 256);
  return 0;
}
