#include "network/session/OXSessionInfoInitializer.h"

#include "network/session/AskConfirmationWatcher.h"
#include "network/session/BCommandClassHandler.h"
#include "network/session/CarrierControl.h"
#include "network/session/DirectionControl.h"
#include "network/session/IPCHandlerMember.h"
#include "network/session/LocalConnectionGuard.h"
#include "network/session/OXSessionInformation.h"
#include "network/session/SessionControl.h"
#include "network/session/SessionMemberInterfaces.h"

namespace oxnetwork {

// Slots whose member classes are built by later work stay empty here; each
// is made in its place in this order once its class exists.
void OXSessionInfoInitializer::CreateMembers(OXSessionInformation& session, bool /*noParticipantManager*/) {
  // Carrier-command sender, legacy and streamed data-command senders, then
  // the legacy sender is published as the current data-command sender.
  session.SetCurrentDataCmdSender(session.legacyDataCmdSender.get());
  // Meeting-authentication, meeting-command, remote-support and OX command
  // senders and receivers, the carrier-command and legacy receivers.
  if (!session.askConfirmationWatcher) session.askConfirmationWatcher = std::make_unique<AskConfirmationWatcher>(session);
  // The bandwidth test.
  if (!session.carrierControl) session.carrierControl = std::make_unique<CarrierControl>(session);
  if (!session.connectionGuard) session.connectionGuard = std::make_unique<LocalConnectionGuard>(session);
  if (!session.sessionControl) session.sessionControl = std::make_unique<SessionControl>(session);
  if (!session.directionControl) session.directionControl = std::make_unique<DirectionControl>(session);
  if (!session.ipcHandler) session.ipcHandler = std::make_unique<IPCHandlerMember>(session);
  // Meeting authentication, meeting information, meeting router
  // authentication, the pseudo-routable command handler, the console handler,
  // the statistics helper, the stream manager, the participant manager
  // (without the no-participant-manager flag), the packet tracer and the
  // network metrics collector.
  if (!session.packetTracer) session.packetTracer = std::make_shared<PacketTracer>();
}

void OXSessionInfoInitializer::InitializeMembers(OXSessionInformation& session) {
  for (OXSessionInformationMember* member : session.MembersInPassOrder()) member->Initialize();
}

void OXSessionInfoInitializer::ShutdownMembers(OXSessionInformation& session) {
  for (OXSessionInformationMember* member : session.MembersInPassOrder()) member->Shutdown();
}

void OXSessionInfoInitializeriOS::CreateMembers(OXSessionInformation& session, bool noParticipantManager) {
  // The platform's session control and session statistics come first,
  // replacing what their slots held; the session statistics are not built yet.
  session.sessionControl = std::make_unique<SessionControliOS>(session);
  OXSessionInfoInitializer::CreateMembers(session, noParticipantManager);
}

}  // namespace oxnetwork
