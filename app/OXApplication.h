#pragma once
// The application object: the root of the GUI side in the process. It makes
// the GUI side's endpoint of the command channel, starts the network side in
// the same process and connects the endpoint to it, and stops both again in
// a fixed order.
//
// What it does so far: the translation bundle, the endpoint and the GUI side
// of the device wiring with the delegate's launch (Init), the network start
// with the network configuration object and the intra-process connection
// (StartUp, StartNetwork) and the stop (Shutdown). The session manager and
// its factories, the statistics and the start statistics come with their own
// parts.
//
// All operations run on one thread (the program's main thread): Init, then
// StartUp, then Shutdown, each once.

#include <functional>
#include <memory>
#include <string>

#include "app/DeviceWiring.h"

namespace oxhelper {
class ISettings;
}
namespace oxgui {
class InterProcessGUI;
}

namespace oxapplication {

class OXApplication {
 public:
  // Adjusts the network side's settings after its objects exist and before it
  // starts (the program's choice of a lab or a master).
  using NetworkSettingsAdjustment = std::function<void(oxhelper::ISettings& machineSettings)>;

  explicit OXApplication(NetworkSettingsAdjustment adjust = {}, DeviceWiring::Parameters wiring = {});
  ~OXApplication();
  OXApplication(const OXApplication&) = delete;
  OXApplication& operator=(const OXApplication&) = delete;

  // Sets the translation bundle (the main bundle) before anything on the GUI
  // side looks a text up, installs the main-thread call, makes the GUI
  // side's endpoint (process type 2) and installs it as the process's
  // endpoint, then makes the rest of the GUI side and launches the delegate
  // (DeviceWiring); false, logged, when the endpoint could not be made.
  bool Init();
  // The network start; then the endpoint processes the commands it held back.
  void StartUp();
  // Makes the network configuration object, starts the network side (mode 2,
  // no proxy) and, when that succeeded, the endpoint's intra-process
  // connection; false, logged, when the network side did not start.
  bool StartNetwork();
  // After a network start made elsewhere (a test world's): the endpoint's
  // intra-process connection, then the processing of its queued commands.
  void ConnectEndpoint();
  // Takes the GUI side down (DeviceWiring), stops the endpoint's processing,
  // closes the channel, stops the network side and releases the endpoint.
  void Shutdown();

  std::shared_ptr<oxgui::InterProcessGUI> GetEndpoint() const { return m_endpoint; }
  DeviceWiring& Wiring() { return m_wiring; }
  // The language given to the network start.
  const std::wstring& GetLanguage() const { return m_language; }

 private:
  // Once: the endpoint's stop with reason 1.
  void CloseChannel();

  NetworkSettingsAdjustment m_adjust;
  DeviceWiring m_wiring;
  std::shared_ptr<oxgui::InterProcessGUI> m_endpoint;
  std::wstring m_language;
  bool m_channelClosed = false;
  bool m_shutDown = false;
};

}  // namespace oxapplication
