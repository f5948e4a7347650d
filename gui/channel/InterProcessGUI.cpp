#include "gui/channel/InterProcessGUI.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/format.hpp>

#include <utility>

#include "core/runtime/CEvent.h"
#include "core/runtime/Logging.h"
#include "ipc/CInterProcessNetwork.h"
#include "ipc/CIntraProcessConnector.h"
#include "ipc/CIntraProcessConnectorServer.h"
#include "ipc/IpcCommandDispatcher.h"

namespace oxgui {

namespace {

// Values of the initialisation event.
constexpr std::int32_t kStartFailed = 4;

}  // namespace

std::shared_ptr<InterProcessGUI> InterProcessGUI::Create(std::uint32_t processType,
                                                         oxinterprocessbase::ClientEndpointCollaborators collaborators) {
  return InterProcessShared::Create<InterProcessGUI>(processType, std::move(collaborators));
}

InterProcessGUI::InterProcessGUI(std::uint32_t processType,
                                 oxinterprocessbase::ClientEndpointCollaborators collaborators)
    : InterProcessShared(processType, std::move(collaborators)) {
  for (std::uint8_t commandClass : {1, 2, 3, 26, 6, 4}) {
    RegisterCommandClassDispatcher(commandClass, std::make_shared<oxinterprocessbase::IpcCommandDispatcher>());
  }
}

void InterProcessGUI::StartIntraProcessConnection() {
  const std::shared_ptr<oxnetwork::CInterProcessNetwork> hub = oxnetwork::GetInterProcessNetwork();
  if (!hub) return;
  const std::shared_ptr<oxhelper::CIntraProcessConnectorServer> server = hub->GetIntraProcessServer();
  if (!server) return;
  if (oxhelper::GetLogLevel() <= 100) oxhelper::LogText(L"Starting intra process connection", 100);
  // An intra-process connector is authenticated from the start: no Init-IPC time-out.
  PrepareNewConnection();
  ReleaseTimer(Timer_InitIpc);
  std::shared_ptr<oxhelper::CIntraProcessConnector> connector =
      oxhelper::CIntraProcessConnector::Create(MakeConnectorEventFunction(), GetService());
  SetNetworkConnector(connector);
  GetInitialisedEvent().Reset();
  server->Connect(connector);
  EventFunctionInternal(connector, oxhelper::CProcessConnector::EventFuncError_DataAvailable);
  const std::int32_t outcome = GetInitialisedEvent().Wait(boost::posix_time::seconds(kStartLimitSeconds));
  if (outcome == oxhelper::CEvent::kTimedOut && GetState() != State_Initialised) {
    oxhelper::LogFormatted(boost::wformat(L"InterProcessGUI::StartIntraProcessConnection(): handshake not completed "
                                          L"after %1% s, aborting") %
                               kStartLimitSeconds,
                           400);
    AbortInitializingIPC();
  }
}

void InterProcessGUI::ProcessCommandForCommandClass(const CommandPtr& command) {
  if (DispatchToCommandClassHandler(command)) return;
  if (oxhelper::GetLogLevel() <= 200) {
    oxhelper::LogFormatted(
        boost::wformat(L"InterProcessGUI::ProcessCommandForCommandClass: Command %1% for class %2% not handled !") %
            static_cast<int>(command->GetCommandType()) % static_cast<int>(command->GetCommandClass()),
        200);
  }
}

bool InterProcessGUI::StartCommunication(std::optional<std::uint16_t> /*port*/, bool /*force*/,
                                         bool /*serviceRunning*/, std::shared_ptr<oxhelper::ISettings> /*settings*/,
                                         int /*settingsScope*/) {
  return false;
}

std::shared_ptr<oxinterprocessbase::ISecureNetworkChannel> InterProcessGUI::GetSecureNetwork() { return nullptr; }

void InterProcessGUI::EventConnectFailed() {
  SetState(State_Idle);
  if (!IsRetrying()) {
    GetInitialisedEvent().Set(kStartFailed, 1);
    return;
  }
  oxhelper::LogText(L"InterProcessGUI::EventConnectFailed(): Reconnecting to service failed. Terminate Process!", 400);
}

void InterProcessGUI::EventReadFailed() {
  const int state = GetState();
  const ConnectorPtr connector = GetNetworkConnector();
  if (state == State_Initialising && connector &&
      connector->GetIPCAuthStatus() != oxhelper::CProcessConnector::IPCAuth_Authenticated && !IsRetrying()) {
    oxhelper::LogText(
        L"InterProcessGUI::EventReadFailed(): Read failed while initializing. Starting IntraProcess-Connection", 400);
    SetNetworkConnector(nullptr);
    SetState(State_Idle);
    GetInitialisedEvent().Set(kStartFailed, 1);
    return;
  }
  if (state != State_Idle) {
    // The retry belongs to the start over local TCP, which the GUI side does
    // not use: the connector is dropped.
    KillNetworkConnector();
    return;
  }
  oxhelper::LogText(L"InterProcessGUI::EventReadFailed(): Read failed after initializing. Terminate Process!", 400);
}

}  // namespace oxgui
