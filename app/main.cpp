// The program oxbrindle: the device. It claims its application home, hands
// the platform's application the product's delegate and launches it (the
// view model makes the application object: the GUI side, then the network
// side in this process on the main loop's first pass), serves the screens
// page unless told not to, prints one line for each change of the device's
// state, one for each step of an incoming session, one for each change of a
// session's carriers ("session carriers: Tcp+UDP") and one for each URL it
// opens for the user ("open URL ..."), with --join-meeting the meeting's
// lines (MeetingJoin.h), and stops in order on
// SIGINT or SIGTERM (the delegate's termination stops the application).
// Its pasteboard's text is mirrored to Library/Pasteboard.txt in the home:
// a person reads the device's clipboard there and sets it by writing it.
//
// Threads: the main thread runs the platform's main loop, which sleeps until
// work comes: the page's taps, the screens' updates, the status looks (every
// 100 ms while the device's state changes), a retry to print, or the stop.
// The two signals are blocked in every thread; one thread of their own waits
// for them. The first ends the main loop; the stop must then end within
// kStopLimit, else the program ends with status 1; a second signal ends it at
// once with status 130. The session lines are printed where the channel
// delivers their commands.

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/signals2/connection.hpp>

#include <atomic>
#include <functional>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/DevicePassword.h"
#include "app/DeviceStatus.h"
#include "app/HomeLock.h"
#include "app/IncomingSessions.h"
#include "app/MeetingJoin.h"
#include "app/OXAppDelegateKQ.h"
#include "app/OXApplicationKQ.h"
#include "app/ProgramOptions.h"
#include "app/ProgramSignals.h"
#include "core/runtime/Logging.h"
#include "core/runtime/MallocArenas.h"
#include "core/runtime/NetworkUtilities.h"
#include "core/runtime/StringConversion.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/MachineSettings.h"
#include "gui/channel/InterProcessGUI.h"
#include "network/keepalive/KeepAliveRetryReport.h"
#include "network/session/OXSessionInformationManager.h"
#include "network/session/SessionCarriersReport.h"
#include "network/startup/NetworkStartup.h"
#include "core/runtime/BasicIOService.h"
#include "platform/AppHome.h"
#include "platform/Pasteboard.h"
#include "platform/Application.h"
#include "platform/ApplicationRecorder.h"
#include "platform/MainQueue.h"
#include "platform/NetworkReachability.h"
#include "platform/ui/ScreenServer.h"
#include "remotesupport/configuration/HttpServer.h"

namespace {

using oxapplication::WriteAll;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds kStopLimit{5};
constexpr std::chrono::milliseconds kSecondSignalSlice{100};
constexpr int kExitStopped = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;

void PrintLine(const std::string& line) { WriteAll(STDOUT_FILENO, line + "\n"); }

// The application's word of each URL it opens, as the line "open URL ...",
// from the thread that opened it.
class OpenedURLLines : public oxplatform::ApplicationRecorder {
 public:
  void urlOpened(const std::string& url) override { PrintLine("open URL " + url); }
};

// Whether the stop has ended (the signal thread's watch is then over).
std::atomic<bool> g_stopped{false};

// The master the text of a retry names: the custom server's, else none.
std::string MasterOfSettings(const oxhelper::ISettings& settings) {
  if (!settings.GetBool(oxhelper::GlobalSettingsKeys::Uses_CustomServer)) return {};
  return oxhelper::WStringToString(settings.GetString(oxhelper::GlobalSettingsKeys::Gatewayname));
}

std::tm LocalTime(std::chrono::system_clock::time_point at) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  std::tm local{};
  localtime_r(&seconds, &local);
  return local;
}

void PrintLines(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) PrintLine(line);
}

// The signal thread: the first signal ends the main loop, and the stop must
// end in time; a second one ends the program at once, also while it exits.
void WatchSignals(sigset_t signals) {
  int signal = 0;
  if (sigwait(&signals, &signal) != 0) return;
  oxplatform::QuitMainLoop();
  const Clock::time_point limit = Clock::now() + kStopLimit;
  while (!g_stopped.load()) {
    if (Clock::now() >= limit) {
      WriteAll(STDERR_FILENO,
               "oxbrindle: the stop did not end within " + std::to_string(kStopLimit.count()) + " s\n");
      ::_exit(kExitFailed);
    }
    const timespec slice{0, static_cast<long>(std::chrono::nanoseconds(kSecondSignalSlice).count())};
    if (sigtimedwait(&signals, nullptr, &slice) >= 0) {
      WriteAll(STDERR_FILENO, "oxbrindle: second signal, stopped at once\n");
      ::_exit(kExitInterrupted);
    }
  }
  if (sigwait(&signals, &signal) == 0) ::_exit(kExitInterrupted);
}

// The device's state lines, on the main loop: a timer on the main queue
// reads the device's state every kLookInterval and prints what changed and
// held. It runs while there is something to follow: a change of the settings
// that make the state (the ID, the login, the network) starts it, and it
// stops once the state read is the one shown, so that the main loop sleeps
// while the device is idle. A retry of the keep-alive client is printed when
// it comes. With --once the loop ends as soon as the device is online, or at
// the time-out.
class StatusWatch {
 public:
  static constexpr std::chrono::milliseconds kLookInterval{100};

  StatusWatch(std::shared_ptr<oxnetwork::MachineSettings> settings, const oxapplication::ProgramOptions& options,
              int& status)
      : m_settings(std::move(settings)),
        m_once(options.once),
        m_status(status),
        m_look(oxplatform::MainQueue()),
        m_deadline(oxplatform::MainQueue()) {}
  ~StatusWatch() {
    for (auto& connection : m_connections) connection.disconnect();
    oxnetwork::SetKeepAliveRetryObserver({});
  }

  void Start(std::chrono::seconds onceTimeout) {
    for (const wchar_t* name : {oxhelper::GlobalSettingsKeys::ClientID, oxclientbase::ClientSettingsKeys::Is_Logged_In,
                                oxclientbase::ClientSettingsKeys::NetworkAvail}) {
      m_connections.push_back(m_settings->ConnectValueChanged(
          name, [this, posted = m_wakePosted](const std::wstring&, const SettingsValue&) { PostWake(posted); }, 0));
    }
    oxnetwork::SetKeepAliveRetryObserver([this](const oxnetwork::KeepAliveRetry& retry) {
      const auto reported = std::chrono::system_clock::now();
      oxplatform::PostToMainQueue([this, retry, reported] { PrintRetry(retry, reported); });
    });
    if (m_once) {
      m_deadline.expires_after(onceTimeout);
      m_deadline.async_wait([this, onceTimeout](const boost::system::error_code& error) {
        if (error) return;
        WriteAll(STDERR_FILENO, "oxbrindle: not online after " + std::to_string(onceTimeout.count()) + " s\n");
        m_status = kExitFailed;
        oxplatform::QuitMainLoop();
      });
    }
    Wake();
  }
  // Called on the main loop the first time the device is shown online.
  void WhenOnline(std::function<void()> then) { m_whenOnline = std::move(then); }

 private:
  // From the thread that changed a setting: only a post, which runs only
  // while the main loop does (and so while this object lives).
  void PostWake(const std::shared_ptr<std::atomic<bool>>& posted) {
    if (posted->exchange(true)) return;
    oxplatform::PostToMainQueue([this, posted] {
      posted->store(false);
      Wake();
    });
  }

  void Wake() {
    if (m_following) return;
    m_following = true;
    Look();
  }

  void Look() {
    const oxapplication::DeviceState state = oxapplication::ReadDeviceState(*m_settings);
    PrintLines(m_lines.Observe(state, Clock::now()));
    if (m_whenOnline && m_lines.Shown() == oxapplication::DeviceConnection::Online) {
      std::exchange(m_whenOnline, nullptr)();
    }
    if (m_once && m_lines.Shown() == oxapplication::DeviceConnection::Online) {
      oxplatform::QuitMainLoop();
      return;
    }
    // Shown as it is: nothing to follow until the next change.
    if (state.connection == m_lines.Shown() || state.connection == oxapplication::DeviceConnection::Unknown) {
      m_following = false;
      return;
    }
    m_look.expires_after(kLookInterval);
    m_look.async_wait([this](const boost::system::error_code& error) {
      if (!error) Look();
    });
  }

  void PrintRetry(const oxnetwork::KeepAliveRetry& retry, std::chrono::system_clock::time_point reported) {
    const auto next = reported + std::chrono::seconds(retry.seconds);
    PrintLines(m_lines.Retry(
        oxapplication::DescribeKeepAliveRetry(retry, MasterOfSettings(*m_settings), LocalTime(next))));
  }

  std::function<void()> m_whenOnline;
  const std::shared_ptr<oxnetwork::MachineSettings> m_settings;
  const bool m_once;
  int& m_status;
  oxapplication::DeviceStatusLines m_lines;
  boost::asio::steady_timer m_look;
  boost::asio::steady_timer m_deadline;
  // The timer runs (a look is due).
  bool m_following = false;
  // A wake is posted and has not run yet.
  const std::shared_ptr<std::atomic<bool>> m_wakePosted = std::make_shared<std::atomic<bool>>(false);
  std::vector<boost::signals2::connection> m_connections;
};

std::uint32_t OwnDeviceId() {
  const std::shared_ptr<oxnetwork::MachineSettings> settings = oxnetwork::GetGlobalMachineSettings();
  return settings ? static_cast<std::uint32_t>(settings->GetInt(oxhelper::GlobalSettingsKeys::ClientID)) : 0u;
}

oxapplication::DeviceWiring::Parameters WiringOf(const oxapplication::ProgramOptions& options) {
  oxapplication::DeviceWiring::Parameters wiring;
  wiring.sessionReports = [](const oxapplication::IncomingSessions::Report& report) {
    PrintLine(oxapplication::IncomingSessions::Line(report));
  };
  // Without the page nobody sees a prompt: the device answers it at once.
  wiring.askTheUser = options.screens;
  if (options.password) {
    wiring.completeSessionStarted =
        oxapplication::DevicePasswordCompletion(oxhelper::StringToWString(*options.password), OwnDeviceId);
  }
  return wiring;
}

int Run(const oxapplication::ProgramOptions& options) {
  if (options.home) oxplatform::AppHome::SetRoot(*options.home);
  const std::filesystem::path home = oxplatform::AppHome::Root();
  // Before anything writes there: a home that cannot be used, or one another
  // device runs on, is refused.
  std::string homeError;
  const std::unique_ptr<oxapplication::HomeLock> lock = oxapplication::HomeLock::Take(
      home, {"Documents", "Library/Preferences", "Library/Logs", "Library/Caches", "tmp"}, "oxbrindle", homeError);
  if (!lock) {
    WriteAll(STDERR_FILENO, "oxbrindle: home " + homeError + "\n");
    return kExitFailed;
  }
  PrintLine("home " + home.string());
  // The device's pasteboard, seen and set by a person through a file.
  oxplatform::Pasteboard::generalPasteboard().MirrorToFile(oxplatform::AppHome::Library() / "Pasteboard.txt");
  // Before a session's configuration first starts the install web server.
  oxremotesupport::HttpServer::SetBindAddress(options.profileServer.value_or("127.0.0.1"));
  // Each page the device opens for the user (the install page of a
  // partner's configuration), so that a person can open it in a browser.
  oxplatform::Application::Shared().setRecorder(std::make_shared<OpenedURLLines>());
  if (options.verbose) {
    oxhelper::SetLogLineObserver([](int level, const std::wstring& text) {
      WriteAll(STDERR_FILENO, std::to_string(level) + " " + oxhelper::WStringToString(text) + "\n");
    });
  }
  oxapplication::OXApplication::NetworkSettingsAdjustment adjust;
  if (options.lab) {
    // The lab listens on this machine's loopback, which is there whatever the
    // route table says: the network counts as reachable.
    oxplatform::NetworkReachability::InjectFlags(oxplatform::kReachabilityFlagReachable);
    adjust = [address = *options.lab](oxhelper::ISettings& settings) { oxapplication::UseLab(settings, address); };
  } else if (options.master) {
    adjust = [master = *options.master](oxhelper::ISettings& settings) { oxapplication::UseMaster(settings, master); };
  }
  if (options.httpFast || options.proxy || options.udp) {
    adjust = [first = std::move(adjust), fast = options.httpFast, proxy = options.proxy,
              udp = options.udp](oxhelper::ISettings& settings) {
      if (first) first(settings);
      if (fast) oxapplication::UseHttpOnly(settings, *fast);
      if (proxy) oxapplication::UseProxy(settings, *proxy);
      if (udp) oxapplication::UseUdp(settings);
    };
  }
  if (options.lan) {
    // The LAN server takes 5938 of this address only, and the lab's
    // switch-off of direct sessions is undone after it. The address stands
    // in for the device's network interface: a session on the local network
    // names the device by its local address.
    const boost::asio::ip::address lan = boost::asio::ip::make_address(*options.lan);
    oxnetwork::OXSessionInformationManager::GetInstance()->SetLanListenAddress(lan);
    oxhelper::SetInterfaceEnumerator([lan]() -> std::optional<std::vector<oxhelper::InterfaceEntry>> {
      return std::vector<oxhelper::InterfaceEntry>{{"en0", lan}};
    });
    adjust = [first = std::move(adjust)](oxhelper::ISettings& settings) {
      if (first) first(settings);
      oxapplication::UseLan(settings);
    };
  }

  // The product's delegate on the platform's application: its launch makes
  // the view model and the application object (Init); the network start
  // follows on the loop's first pass and reports back here.
  int status = kExitStopped;
  std::shared_ptr<oxplatform::ScreenServer> screens;
  std::optional<StatusWatch> watch;
  // With --join-meeting, the GUI side's meeting request once online (made
  // once the launch has made the channel's endpoint).
  std::shared_ptr<oxapplication::MeetingJoin> meeting;
  oxapplication::OXAppDelegateKQ::Options delegateOptions;
  delegateOptions.adjust = adjust;
  delegateOptions.wiring = WiringOf(options);
  delegateOptions.startupFinished = [&] {
    std::shared_ptr<oxnetwork::MachineSettings> settings = oxnetwork::GetGlobalMachineSettings();
    if (!settings || oxnetwork::GetOnlineState() == oxnetwork::OnlineState_NotStarted) {
      WriteAll(STDERR_FILENO, "oxbrindle: the network side did not start (see the log)\n");
      status = kExitFailed;
      oxplatform::QuitMainLoop();
      return;
    }
    if (options.screens) {
      std::string error;
      screens = oxplatform::ScreenServer::Start(oxhelper::GetIOService(), options.screensPort, &error);
      if (screens) {
        PrintLine("Screens: " + screens->address());
      } else {
        WriteAll(STDERR_FILENO, "oxbrindle: no screens page: " + error + "\n");
      }
    }
    watch.emplace(settings, options, status);
    if (meeting) watch->WhenOnline([meeting] { meeting->Start(); });
    watch->Start(std::chrono::seconds(options.timeoutSeconds));
  };
  // Each change of the carriers of a session, as "session carriers: Tcp+UDP".
  oxnetwork::SetSessionCarriersObserver([](const oxnetwork::SessionCarriers& carriers) {
    PrintLine("session carriers: " + oxhelper::WStringToString(carriers.description));
  });
  const auto delegate = std::make_shared<oxapplication::OXAppDelegateKQ>(std::move(delegateOptions));
  oxplatform::Application& platform = oxplatform::Application::Shared();
  platform.setDelegate(delegate);
  platform.finishLaunching();
  const auto& model = delegate->appViewModel();
  if (!model || !model->oxapplication() || !model->oxapplication()->GetEndpoint()) {
    WriteAll(STDERR_FILENO, "oxbrindle: the command channel could not be made (see the log)\n");
    status = kExitFailed;
  } else {
    if (options.meeting) {
      meeting = oxapplication::MeetingJoin::Create(model->oxapplication()->GetEndpoint(), *options.meeting,
                                                   OwnDeviceId, PrintLine);
    }
    // The URL is handed over on the loop's first pass, as the platform hands
    // over a URL another application opens.
    if (options.openUrl) {
      oxplatform::PostToMainQueue([&platform, url = *options.openUrl] {
        PrintLine(platform.handleOpenURL(url, std::string()) ? "url: taken" : "url: refused");
      });
    }
    // Until the stop (or, with --once, the device online or the time-out).
    oxplatform::RunMainLoop();
  }
  meeting.reset();
  watch.reset();
  if (screens) screens->Stop();
  // The delegate's termination stops the application object (the view
  // model's Shutdown).
  platform.terminate();
  platform.setDelegate(nullptr);
  platform.setRecorder(nullptr);
  oxnetwork::SetSessionCarriersObserver({});
  g_stopped.store(true);
  if (options.verbose) oxhelper::SetLogLineObserver({});
  PrintLine("stopped");
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  oxhelper::KeepOneMallocArena();
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const oxapplication::ParsedProgramOptions parsed = oxapplication::ParseProgramOptions(arguments);
  if (!parsed.options) {
    WriteAll(STDERR_FILENO, "oxbrindle: " + parsed.error + " (see --help)\n");
    return kExitUsage;
  }
  if (parsed.options->help) {
    WriteAll(STDOUT_FILENO, oxapplication::ProgramHelp());
    return kExitStopped;
  }
  // Before any thread starts: every thread inherits the mask.
  const sigset_t signals = oxapplication::BlockTerminationSignals();
  std::thread(WatchSignals, signals).detach();
  return Run(*parsed.options);
}
