/*
 * Takes a meeting's commit commands and replays the meeting's present state to a second sender.
 * OnCommitCommand sets the control state and asks the router for its configuration, or reports to
 * the router that the hand-over was sent. SynchronizeRemoteSender does the replay in a fixed order
 * between two commits; the commits go to the router's sender, the state itself to the new one.
 * Commands built here are marked by SendReplay, those of the processors by a wrapping sender. The
 * router is held weakly, so both calls do nothing once it has gone.
 */
#include "network/routing/CStreamSendHandler.h"

#include "core/commands/BCommand.h"
#include "core/commands/CCommand.h"
#include "core/runtime/Logging.h"
#include "meetings/CParticipantRouter.h"
#include "network/routing/CLoopbackSender.h"
#include "network/routing/CPseudoRouter.h"
#include "network/routing/CPseudoRoutingSession.h"
#include "transport/session/IRemoteSender.h"
#include "transport/streams/MeetingStreamCommands.h"

#include <utility>

namespace oxnetwork {
namespace {

constexpr std::uint8_t kParamError = 4;
constexpr std::uint8_t kParamSynchronisation = 5;
constexpr std::uint8_t kParamFromMeetingControl = 6;
constexpr std::uint8_t kParamCommitState = 100;
constexpr std::uint8_t kParamCounter = 101;

// Adds its two parameters to the caller's command itself, so callers pass one of their own: a
// commit just built or a local copy of a participant's record.
void SendReplay(oxasiolib::IRemoteSender& sender, oxhelper::BCommand& command) {
  command.AddParamBool(kParamSynchronisation, true);
  command.AddParamInt(kParamError, 0);
  sender.SendCommand(oxasiolib::MakeMeetingControlCommand(command), {}, {}, oxhelper::CarrierType::BestCarrier);
}

// The counter is a pointer so that it can be left out: the begin commit carries parameter 101, the
// end commit passes null and goes without it, which differs from a counter of 0.
void SendCommit(oxasiolib::IRemoteSender& sender, std::int32_t state, const std::uint32_t* counter) {
  oxhelper::BCommand commit(CStreamSendHandler::kCommitType, CStreamSendHandler::kMeetingClass,
                            std::shared_ptr<const oxhelper::BCommand>());
  commit.AddParamInt(kParamCommitState, state);
  if (counter) commit.AddParamUInt(kParamCounter, *counter);
  SendReplay(sender, commit);
}

// What the meeting's processors replay to a new sender: each command marked
// as a replay and not as coming from a meeting control.
class RemoteSenderForSettingFlagsForSyncronization : public oxasiolib::IRemoteSender {
 public:
  explicit RemoteSenderForSettingFlagsForSyncronization(std::shared_ptr<oxasiolib::IRemoteSender> wrapped)
      : m_wrapped(std::move(wrapped)) {}

  void SendCommand(const oxhelper::CCommand& command, oxasiolib::SendHandler handler,
                   oxasiolib::SendHandler ackHandler, oxhelper::CarrierType /*selection*/) override {
    oxhelper::BCommand inner;
    const std::size_t length = command.GetData() ? command.GetLength() : 0;
    // The payload has to be one command from first to last byte: of 20 bytes with 18 taken by the
    // parser, the other two would be lost when it is serialised again, so such a command is
    // dropped.
    if (length == 0 || inner.TryDeserialize(command.GetData(), length) != length) {
      oxhelper::LogText(L"CStreamSendHandler: synchronisation command not readable, dropped", 300);
      return;
    }
    inner.AddParamBool(kParamSynchronisation, true);
    inner.RemoveParam(kParamFromMeetingControl);
    const oxhelper::ByteArrayTuple bytes = inner.Serialize();
    if (bytes.first == 0 || !bytes.second) return;
    // The outer command type stays as it was and only the payload is new; the caller's carrier
    // selection gives way to BestCarrier.
    m_wrapped->SendCommand(oxhelper::CCommand(command.GetCommandType(), bytes.second.get(),
                                              static_cast<std::uint32_t>(bytes.first)),
                           std::move(handler), std::move(ackHandler), oxhelper::CarrierType::BestCarrier);
  }
  // Only SendCommand passes anything on. A batch or a default send through this wrapper goes
  // nowhere, so a processor has to replay command by command.
  void SendCommands(const std::vector<oxhelper::CCommand>&, oxasiolib::SendHandler, oxasiolib::SendHandler,
                    oxhelper::CarrierType) override {}
  void SendCommandDefault(const oxhelper::CCommand&, oxasiolib::SendHandler, oxasiolib::SendHandler,
                          oxhelper::CarrierType) override {}
  void DisconnectAndEndSession(std::uint32_t) override {}
  std::uint64_t GetId() const override { return 0; }

 private:
  const std::shared_ptr<oxasiolib::IRemoteSender> m_wrapped;
};

}  // namespace

CStreamSendHandler::CStreamSendHandler(std::weak_ptr<CPseudoRouter> router) : m_router(std::move(router)) {}

CStreamSendHandler::~CStreamSendHandler() = default;

void CStreamSendHandler::OnCommitCommand(const oxhelper::BCommand& command,
                                         const std::shared_ptr<oxasiolib::IRemoteSender>& connection) {
  const std::shared_ptr<CPseudoRouter> router = m_router.lock();
  if (!router) return;
  switch (command.GetParamInt(kParamCommitState).second) {
    case kCommitCommitted:
      // A null connection is refused as well. The cast brings both pointers to the same base
      // class, so equal addresses mean the same sender.
      if (!connection || connection.get() != static_cast<oxasiolib::IRemoteSender*>(router->GetLoopbackSender().get())) {
        // Each commit replays the whole meeting to the partner's side.
        oxhelper::LogText(L"CStreamSendHandler: a commit not of this device ignored", 300);
        break;
      }
      // The state is set before the router is asked for its configuration, so the meeting already
      // counts as committed by then. Without a meeting control the configuration is still asked
      // for.
      if (const std::shared_ptr<CPseudoRoutingSession> control = router->GetMeetingControl()) {
        control->SetControlState(1);
      }
      router->SendConfiguration();
      break;
    case kCommitSent: router->MeetingControlSent(3); break;
    default: break;
  }
}

void CStreamSendHandler::SynchronizeRemoteSender(const std::shared_ptr<oxasiolib::IRemoteSender>& routerSender,
                                                 const std::shared_ptr<oxasiolib::IRemoteSender>& newSender) {
  const std::shared_ptr<CPseudoRouter> router = m_router.lock();
  const std::shared_ptr<CPseudoRoutingSession> control = router ? router->GetMeetingControl() : nullptr;
  if (!control || !routerSender || !newSender) return;
  const std::uint32_t counter = control->GetCommandCount();
  SendCommit(*routerSender, kCommitBegin, &counter);

  std::shared_ptr<oxasiolib::CParticipantRouter> own;
  std::shared_ptr<oxasiolib::CParticipantRouter> other;
  // Built for two connections: the participant on the router's sender is the own one, one on
  // another connection is the other. Should several match, the last one visited is kept.
  for (const std::shared_ptr<oxasiolib::CParticipantRouter>& participant : control->GetAllParticipants()) {
    if (participant->GetConnection() == routerSender) {
      own = participant;
    } else {
      other = participant;
    }
  }
  // A missing participant does not stop the replay: the streams, the processors and the closing
  // commit still follow.
  if (own) {
    oxhelper::BCommand record = own->GetCommand();
    SendReplay(*newSender, record);
  } else {
    oxhelper::LogText(L"CStreamSendHandler::SendParticipantToRemoteSender  participant is NULL", 300);
  }
  if (other) {
    oxhelper::BCommand record = other->GetCommand();
    SendReplay(*newSender, record);
  }
  control->SynchroniseStreams(newSender);
  // Only the processors write through the wrapper; the streams above get the new sender itself.
  control->SynchroniseProcessors(std::make_shared<RemoteSenderForSettingFlagsForSyncronization>(newSender));
  SendCommit(*routerSender, kCommitEnd, nullptr);
}

}  // namespace oxnetwork
