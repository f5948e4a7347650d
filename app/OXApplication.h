#pragma once
// The application object: the root of the GUI side in the process. It owns
// the session manager and the session factories, makes the GUI side's
// endpoint of the command channel and the GUI objects around it, starts the
// network side in the same process and connects the endpoint to it, and
// stops everything again in a fixed order.
//
// A chain of three classes: this one holds the common sequence and asks its
// subclasses for what differs by platform and product through virtual
// operations; OXApplicationiOS answers for the phone's platform,
// OXApplicationKQ for the product. Only OXApplicationKQ is made.
//
//   construction: the session manager and an empty session factory register;
//   Init: the start time, the main-thread call, the user settings (the
//     wiring's), the translation bundle, the endpoint, the configuration
//     data, the console launcher, the GUI objects (the message boxes' list,
//     the connection factory, the dispatcher, the backend root with its
//     command handlers, the session factories, the session manager's
//     initialisation and its phone table, the message boxes' command
//     handler, the partner-name cache); the subclasses add theirs (the
//     main-window handler, the notification centre, the GUI states), then
//     the wiring's GUI side is made and launched;
//   StartUp: the network start, then the endpoint's queued commands, then
//     the usage statistics and the start statistics;
//   Shutdown: the reverse, the sessions ended (and waited for, bounded)
//     before the network side stops, those of the GUI side and then any the
//     network side still runs (a partner still logging in), so that each has
//     written its statistics; then the usage statistics' reports delivered
//     (bounded) while the connection is up; the statistics' serialisation
//     last.
//
// All operations run on one thread (the program's main thread): Init, then
// StartUp, then Shutdown, each once.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/DeviceWiring.h"
#include "statistics/StatisticsEvent.h"

namespace oxhelper {
class ISettings;
}
namespace oxgui {
class InterProcessGUI;
}
namespace oxclientbase {
class IDispatcher;
class BlockableDispatcher;
}  // namespace oxclientbase
namespace oxremotesupportsession {
class RemoteSupportEndpointServer;
}
namespace oxnetwork {
class SecureNetwork;
}
namespace oxgui {
class COXMessageBoxHandlerGUI;
}
namespace oxguibackend {
class ConsoleLauncherHelper;
}

namespace oxapplication {

class AbstractConnectionFactoryLegacy;
class AbstractSessionFactory;
class AppSessionManager;
class ConfigurationHubData;

class OXApplication {
 public:
  // Adjusts the network side's settings after its objects exist and before it
  // starts (the program's choice of a lab or a master).
  using NetworkSettingsAdjustment = std::function<void(oxhelper::ISettings& machineSettings)>;

  // How long the stop waits for the sessions' ends to be handed to the
  // network side and for the network side to finish them, together, before
  // the network side stops: the second share is longer than the network
  // side's own bound for what a session still has to send (3 s), so that a
  // session ending behind bulk data finishes, with its statistics, before the
  // usage statistics stop. What is left of the bound then goes to the
  // sessions' connections, until the host has sent what they were given.
  static constexpr std::chrono::seconds kSessionEndLimit{2};
  static constexpr std::chrono::seconds kSessionFinishLimit{6};
  // How long the stop waits, once the sessions have ended, for the usage
  // statistics' writer to deliver what it holds (each batch answered by the
  // statistics service) before the network side stops; past it the stop
  // goes on and the writer logs what was not delivered.
  static constexpr std::chrono::seconds kStatisticsDeliveryLimit{2};

  virtual ~OXApplication();
  OXApplication(const OXApplication&) = delete;
  OXApplication& operator=(const OXApplication&) = delete;

  // The initialisation; false, logged, when the endpoint could not be made.
  virtual bool Init();
  // The network start; then the endpoint processes the commands it held back;
  // then the usage statistics start and the start statistics are sent (also
  // when the network side did not start).
  void StartUp();
  // Makes the network configuration object, starts the network side (mode 2,
  // no proxy) and, when that succeeded, the endpoint's intra-process
  // connection; false, logged, when the network side did not start.
  bool StartNetwork();
  // After a network start made elsewhere (a test world's): the endpoint's
  // intra-process connection, then the processing of its queued commands.
  void ConnectEndpoint();
  // The stop sequence; once.
  void Shutdown();

  std::shared_ptr<oxgui::InterProcessGUI> GetEndpoint() const { return m_endpoint; }
  // The session manager (until the stop releases it).
  std::shared_ptr<AppSessionManager> GetSessionManager() const { return m_sessionManager; }
  std::shared_ptr<AbstractSessionFactory> GetSessionFactory() const { return m_sessionFactory; }
  std::shared_ptr<oxclientbase::IDispatcher> GetDispatcher() const;
  DeviceWiring& Wiring() { return m_wiring; }
  // The language given to the network start.
  const std::wstring& GetLanguage() const { return m_language; }
  // The console launcher (made with the endpoint, empty after Shutdown).
  std::shared_ptr<oxguibackend::ConsoleLauncherHelper> GetConsoleLauncher() const { return m_consoleLauncher; }
  // The usage statistics' writer (empty before StartUp and after Shutdown).
  std::shared_ptr<oxhelper::IStatisticsWriter> GetStatisticsWriter() const { return m_statistics.writer; }

 protected:
  OXApplication(NetworkSettingsAdjustment adjust, DeviceWiring::Parameters wiring);

  // The common part of Init, up to the GUI objects; false when the endpoint
  // could not be made.
  bool InitApplication();

  // The platform's and the product's answers.
  virtual std::shared_ptr<oxclientbase::IDispatcher> CreateMainThreadDispatcher() = 0;
  virtual void CreateBackendRoot(const std::shared_ptr<oxclientbase::IDispatcher>& dispatcher) = 0;
  virtual void ShutdownBackendRoot() = 0;
  virtual void InitSettingsFacade() = 0;
  // The network side's settings, made by the network start, before it
  // starts: what the platform decided for the device holds there too.
  virtual void AdjustNetworkSettings(oxhelper::ISettings& /*machineSettings*/) {}
  virtual bool IsStartAllowed() { return true; }
  // The subclasses' GUI objects go (before the sessions end).
  virtual void ReleaseGuiObjects() {}

  // The end of the product's Init: the wiring's GUI side is made for the
  // endpoint and the delegate's screens launched.
  void LaunchGuiSide();

 private:
  void CreateUserSettings();
  void CreateConfigurationHubData();
  void CreateGUIObjects();
  void CreateConsoleLauncher();
  void RegisterSessionFactories();
  void InitStatistics();
  void SendStartStatistics();
  // The session manager's stop (every session ended), then the network
  // side's sessions that no GUI session stood for, then a bounded wait until
  // the ends are sent.
  void ShutdownSessions();
  // The GUI side's sessions ended, and waited for until the network side has
  // finished them or the limit passed; false when there was none.
  bool EndGuiSessions(std::chrono::steady_clock::time_point limit);
  // Every session the network side still runs ended, and waited for until
  // it has finished (its statistics written) or the limit passed; false
  // when there was none.
  bool EndNetworkSessions(std::chrono::steady_clock::time_point limit);
  // Once: the endpoint's stop with reason 1.
  void CloseChannel();

  NetworkSettingsAdjustment m_adjust;
  DeviceWiring m_wiring;
  std::shared_ptr<AppSessionManager> m_sessionManager;
  std::shared_ptr<AbstractSessionFactory> m_sessionFactory;
  std::shared_ptr<AbstractConnectionFactoryLegacy> m_connectionFactory;
  std::unique_ptr<ConfigurationHubData> m_configurationData;
  std::shared_ptr<oxclientbase::BlockableDispatcher> m_dispatcher;
  std::shared_ptr<oxgui::InterProcessGUI> m_endpoint;
  std::shared_ptr<oxgui::COXMessageBoxHandlerGUI> m_messageBoxes;
  // Opens the web console's pages; keeps the console addresses (feature 9)
  // up to date. Nothing calls it yet.
  std::shared_ptr<oxguibackend::ConsoleLauncherHelper> m_consoleLauncher;
  // The statistics holder: the writer's handle and the secure network that
  // carries its batches.
  oxhelper::StatisticsHandle m_statistics;
  std::shared_ptr<oxnetwork::SecureNetwork> m_statisticsNetwork;
  // The remote-support endpoints the session factory made (their ends are
  // waited for at the stop). Guarded: the factory runs on network threads.
  std::mutex m_endpointsMutex;
  std::vector<std::weak_ptr<oxremotesupportsession::RemoteSupportEndpointServer>> m_endpoints;
  std::wstring m_language;
  bool m_sessionManagerInitialised = false;
  bool m_backendRootMade = false;
  bool m_channelClosed = false;
  bool m_shutDown = false;
};

}  // namespace oxapplication
