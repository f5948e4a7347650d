/*
 * Fills the slots of a session record with their member objects and later runs the initialise and
 * shutdown passes over them. The base creation step leaves filled slots alone, so whatever is put
 * in earlier takes precedence; the platform's initializer uses this by placing its own session
 * control and statistics before calling the base. The passes need the members to exist, so
 * creation has to come first. The record owns the objects, and nothing is kept here between calls.
 */
#include "network/session/OXSessionInfoInitializer.h"

#include "network/session/AskConfirmationWatcher.h"
#include "network/session/BandwidthTest.h"
#include "network/session/CClientBandwidthEstimator.h"
#include "network/session/BCommandClassHandler.h"
#include "network/session/CarrierControl.h"
#include "network/session/DirectionControl.h"
#include "network/session/IPCHandlerMember.h"
#include "network/session/LocalConnectionGuard.h"
#include "network/participants/CPersistentParticipantManager.h"
#include "network/routing/PseudoRoutableCmdHandler.h"
#include "network/session/OXConsoleHandler.h"
#include "network/session/OXSessionInformation.h"
#include "network/session/SessionControl.h"
#include "network/session/SessionMemberInterfaces.h"
#include "network/statistics/NetworkMetricsCollector.h"
#include "network/statistics/SessionInfoStatisticsHelper.h"
#include "network/statistics/SessionStatisticsiOS.h"
#include "network/streams/CCommandReceiver.h"
#include "network/streams/CCommandSender.h"
#include "network/streams/CStreamManager.h"
#include "network/streams/LegacyDataCmdReceiver.h"
#include "network/streams/LegacyDataCmdSender.h"
#include "network/streams/MeetingCommandReceiver.h"
#include "network/streams/MeetingCommandSender.h"
#include "network/streams/OXCommandReceiver.h"
#include "network/streams/OXCommandSender.h"
#include "network/streams/RSCommandReceiver.h"
#include "network/meeting/MeetingAuthentication.h"
#include "network/meeting/MeetingAuthenticationSender.h"
#include "network/meeting/MeetingInfo.h"
#include "network/meeting/MeetingRouterAuthentication.h"
#include "network/streams/RSCommandSender.h"
#include "network/streams/StreamedDataCmdSender.h"

namespace oxnetwork {

// Slots whose member classes are built by later work stay empty here; each
// is made in its place in this order once its class exists.
void OXSessionInfoInitializer::CreateMembers(OXSessionInformation& session, bool noParticipantManager) {
  // Each constructor receives the record while it is still being filled. On a fresh record the
  // slots further down are empty at that moment, so a constructor can count only on members made
  // above it. Moving a line changes what its constructor finds.
  if (!session.carrierCommandSender) session.carrierCommandSender = std::make_unique<CCommandSender>(session);
  if (!session.legacyDataCmdSender) session.legacyDataCmdSender = std::make_unique<LegacyDataCmdSender>(session);
  if (!session.streamedDataCmdSender) session.streamedDataCmdSender = std::make_unique<StreamedDataCmdSender>(session);
  // This runs even when the slots were already filled, so a repeated call makes the legacy sender
  // the current one again. The sender is handed over as a bare pointer owned by its slot, which is
  // why the slot has to be filled first.
  session.SetCurrentDataCmdSender(session.legacyDataCmdSender.get());
  if (!session.meetingAuthenticationSender) {
    session.meetingAuthenticationSender = std::make_unique<MeetingAuthenticationSender>(session);
  }
  if (!session.meetingCommandSender) session.meetingCommandSender = std::make_unique<MeetingCommandSender>(session);
  if (!session.rsCommandSender) session.rsCommandSender = std::make_unique<RSCommandSender>(session);
  if (!session.oxCommandSender) session.oxCommandSender = std::make_unique<OXCommandSender>(session);
  if (!session.carrierCommandReceiver) session.carrierCommandReceiver = std::make_unique<CCommandReceiver>(session);
  if (!session.legacyDataCmdReceiver) session.legacyDataCmdReceiver = std::make_unique<LegacyDataCmdReceiver>(session);
  if (!session.meetingAuthenticationReceiver) {
    session.meetingAuthenticationReceiver = std::make_unique<MeetingAuthenticationReceiver>(session);
  }
  if (!session.meetingCommandReceiver) session.meetingCommandReceiver = std::make_unique<MeetingCommandReceiver>(session);
  if (!session.rsCommandReceiver) session.rsCommandReceiver = std::make_unique<RSCommandReceiver>(session);
  if (!session.oxCommandReceiver) session.oxCommandReceiver = std::make_unique<OXCommandReceiver>(session);
  if (!session.askConfirmationWatcher) session.askConfirmationWatcher = std::make_unique<AskConfirmationWatcher>(session);
  if (!session.bandwidthTest) session.bandwidthTest = std::make_unique<BandwidthTest>(session);
  if (!session.bandwidthEstimatorFactory) {
    // The factory is stored in the record itself, so capturing a shared pointer would make the
    // record keep itself alive for good. The weak pointer is taken now, which requires a record
    // that already knows its own shared pointer, as one made by OXSessionInformation::Create does.
    session.bandwidthEstimatorFactory = [weak = session.GetWeakSelf()](oxasiolib::Carrier& carrier, int packetSize,
                                                                       int parameter) {
      return CClientBandwidthEstimator::CreateClientBandwidthEstimator(carrier, packetSize, parameter, weak);
    };
  }
  if (!session.carrierControl) session.carrierControl = std::make_unique<CarrierControl>(session);
  if (!session.connectionGuard) session.connectionGuard = std::make_unique<LocalConnectionGuard>(session);
  // With this platform's initializer the slot is already filled and this line does nothing; the
  // general session control is made only when the base class is used directly.
  if (!session.sessionControl) session.sessionControl = std::make_unique<SessionControl>(session);
  if (!session.directionControl) session.directionControl = std::make_unique<DirectionControl>(session);
  if (!session.ipcHandler) session.ipcHandler = std::make_unique<IPCHandlerMember>(session);
  if (!session.meetingAuthentication) session.meetingAuthentication = std::make_unique<MeetingAuthentication>(session);
  if (!session.meetingInformation) session.meetingInformation = std::make_unique<MeetingInfo>(session);
  if (!session.meetingRouterAuthentication) {
    session.meetingRouterAuthentication = std::make_unique<MeetingRouterAuthentication>(session);
  }
  // No environment is passed, so the handler takes the process's own I/O service, clocks, device
  // ID and channel to the master.
  if (!session.consoleHandler) session.consoleHandler = std::make_unique<OXConsoleHandler>(session);
  if (!session.statisticsHelper) session.statisticsHelper = std::make_unique<SessionInfoStatisticsHelper>(session);
  if (!session.streamManager) session.streamManager = std::make_unique<CStreamManager>(session);
  // With the flag set the slot stays null. The record copes with that: its participant commands do
  // nothing and the pass order leaves the member out.
  if (!session.participantManager && !noParticipantManager) {
    session.participantManager = std::make_unique<CPersistentParticipantManager>(session);
  }
  if (!session.pseudoRoutableCmdHandler) {
    session.pseudoRoutableCmdHandler = std::make_unique<PseudoRoutableCmdHandler>(session);
  }
  // The tracer is not part of the pass order, so neither Initialize nor Shutdown reaches it
  // through the loops below.
  if (!session.packetTracer) session.packetTracer = std::make_shared<PacketTracer>();
  if (!session.networkMetricsCollector) {
    session.networkMetricsCollector = std::make_unique<NetworkMetricsCollector>(session);
  }
}

void OXSessionInfoInitializer::InitializeMembers(OXSessionInformation& session) {
  // The list of bare pointers is built once, before the first call. A member added to a slot
  // during the loop is not visited, and one that is replaced during it would leave a dangling
  // pointer in the list. An exception from one member keeps the later ones from being initialised.
  for (OXSessionInformationMember* member : session.MembersInPassOrder()) member->Initialize();
}

void OXSessionInfoInitializer::ShutdownMembers(OXSessionInformation& session) {
  // Shutdown runs in the same direction as Initialize, not in reverse, so a member can be called
  // after one listed before it has already shut down. The slots are not emptied here; the objects
  // live on until the record releases them.
  for (OXSessionInformationMember* member : session.MembersInPassOrder()) member->Shutdown();
}

void OXSessionInfoInitializeriOS::CreateMembers(OXSessionInformation& session, bool noParticipantManager) {
  // The platform's session control comes first, replacing what its slot
  // held; then the platform's session statistics, unless the slot has some.
  session.sessionControl = std::make_unique<SessionControliOS>(session);
  if (!session.sessionStatistics) session.sessionStatistics = std::make_unique<SessionStatisticsiOS>(session);
  // The base call comes last because it skips filled slots. Run first, it would build a general
  // session control only for it to be replaced, and other members would be constructed while that
  // one was in place.
  OXSessionInfoInitializer::CreateMembers(session, noParticipantManager);
}

}  // namespace oxnetwork
