// The program oxbrindle: the device, headless. It starts the application
// object (the GUI side's endpoint and the network side in this process),
// prints one line for each change of the device's state, and stops in order
// on SIGINT or SIGTERM.
//
// Threads: the main thread starts, watches and stops the application. The
// two signals are blocked in every thread; one thread of their own waits for
// them. The first asks the main thread to stop; the stop must end within
// kStopLimit, else the program ends with status 1; a second signal ends it at
// once with status 130.

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/DeviceStatus.h"
#include "app/ProgramSignals.h"
#include "app/OXApplication.h"
#include "app/ProgramOptions.h"
#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/MachineSettings.h"
#include "network/keepalive/KeepAliveRetryReport.h"
#include "network/startup/NetworkStartup.h"
#include "core/runtime/BasicIOService.h"
#include "platform/AppHome.h"
#include "platform/MainQueue.h"
#include "platform/NetworkReachability.h"
#include "platform/ui/ScreenServer.h"

namespace {

using oxapplication::WriteAll;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds kStopLimit{5};
constexpr std::chrono::milliseconds kPollInterval{100};
// With the screens page the main thread also runs the main queue (the page's
// taps), at least this often.
constexpr std::chrono::milliseconds kMainQueueInterval{10};
// Retries kept for printing at most; more are counted.
constexpr std::size_t kMaxQueuedRetries = 64;
constexpr int kExitStopped = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;

void PrintLine(const std::string& line) { WriteAll(STDOUT_FILENO, line + "\n"); }

// What the main thread waits for: a stop request, or a retry to print; and
// whether the stop has ended (the signal thread's watch is then over).
class ProgramEvents {
 public:
  void MarkStopped() { m_stopped.store(true); }
  bool Stopped() const { return m_stopped.load(); }
  void RequestStop() {
    {
      std::lock_guard lock(m_mutex);
      m_stopRequested = true;
    }
    m_changed.notify_all();
  }
  void AddRetry(const oxnetwork::KeepAliveRetry& retry) {
    {
      std::lock_guard lock(m_mutex);
      if (m_retries.size() >= kMaxQueuedRetries) {
        ++m_droppedRetries;
      } else {
        m_retries.push_back(Queued{retry, std::chrono::system_clock::now()});
      }
    }
    m_changed.notify_all();
  }
  // Waits until `until` or an event; true when a stop was requested.
  bool WaitUntil(Clock::time_point until) {
    std::unique_lock lock(m_mutex);
    m_changed.wait_until(lock, until, [&] { return m_stopRequested || !m_retries.empty(); });
    return m_stopRequested;
  }
  bool StopRequested() {
    std::lock_guard lock(m_mutex);
    return m_stopRequested;
  }

  struct Queued {
    oxnetwork::KeepAliveRetry retry;
    std::chrono::system_clock::time_point reported;
  };
  std::vector<Queued> TakeRetries(std::size_t& dropped) {
    std::lock_guard lock(m_mutex);
    std::vector<Queued> taken(m_retries.begin(), m_retries.end());
    m_retries.clear();
    dropped = std::exchange(m_droppedRetries, 0);
    return taken;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_stopRequested = false;
  std::deque<Queued> m_retries;
  std::size_t m_droppedRetries = 0;
  std::atomic<bool> m_stopped{false};
};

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

// The signal thread: the first signal asks for the stop, which must end in
// time; a second one ends the program at once, also while it exits.
void WatchSignals(sigset_t signals, ProgramEvents* events) {
  int signal = 0;
  if (sigwait(&signals, &signal) != 0) return;
  events->RequestStop();
  const Clock::time_point limit = Clock::now() + kStopLimit;
  while (!events->Stopped()) {
    if (Clock::now() >= limit) {
      WriteAll(STDERR_FILENO,
               "oxbrindle: the stop did not end within " + std::to_string(kStopLimit.count()) + " s\n");
      ::_exit(kExitFailed);
    }
    const timespec slice{0, static_cast<long>(std::chrono::nanoseconds(kPollInterval).count())};
    if (sigtimedwait(&signals, nullptr, &slice) >= 0) {
      WriteAll(STDERR_FILENO, "oxbrindle: second signal, stopped at once\n");
      ::_exit(kExitInterrupted);
    }
  }
  if (sigwait(&signals, &signal) == 0) ::_exit(kExitInterrupted);
}

int Run(const oxapplication::ProgramOptions& options, ProgramEvents& events) {
  if (options.home) oxplatform::AppHome::SetRoot(*options.home);
  PrintLine("home " + oxplatform::AppHome::Root().string());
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
  oxnetwork::SetKeepAliveRetryObserver(
      [&events](const oxnetwork::KeepAliveRetry& retry) { events.AddRetry(retry); });

  oxapplication::OXApplication application(adjust);
  int status = kExitStopped;
  if (!application.Init()) {
    WriteAll(STDERR_FILENO, "oxbrindle: the command channel could not be made (see the log)\n");
    status = kExitFailed;
  } else {
    application.StartUp();
    std::shared_ptr<oxnetwork::MachineSettings> settings = oxnetwork::GetGlobalMachineSettings();
    if (!settings || oxnetwork::GetOnlineState() == oxnetwork::OnlineState_NotStarted) {
      WriteAll(STDERR_FILENO, "oxbrindle: the network side did not start (see the log)\n");
      status = kExitFailed;
    } else {
      std::shared_ptr<oxplatform::ScreenServer> screens;
      if (options.screens) {
        std::string error;
        screens = oxplatform::ScreenServer::Start(oxhelper::GetIOService(), options.screensPort, &error);
        if (screens) {
          PrintLine("Screens: " + screens->address());
        } else {
          WriteAll(STDERR_FILENO, "oxbrindle: no screens page: " + error + "\n");
        }
      }
      // Waits for the next round of the status, running the main queue
      // meanwhile when the page is up; true when a stop was requested.
      auto waitForNextRound = [&] {
        if (!screens) return events.WaitUntil(Clock::now() + kPollInterval);
        const Clock::time_point until = Clock::now() + kPollInterval;
        do {
          oxplatform::RunMainQueueUntilIdle();
          if (events.WaitUntil(std::min(until, Clock::now() + kMainQueueInterval))) return true;
        } while (Clock::now() < until);
        return false;
      };
      oxapplication::DeviceStatusLines lines;
      const Clock::time_point deadline = Clock::now() + std::chrono::seconds(options.timeoutSeconds);
      while (true) {
        const bool stop = waitForNextRound();
        PrintLines(lines.Observe(oxapplication::ReadDeviceState(*settings), Clock::now()));
        std::size_t dropped = 0;
        for (const ProgramEvents::Queued& queued : events.TakeRetries(dropped)) {
          const auto next = queued.reported + std::chrono::seconds(queued.retry.seconds);
          PrintLines(lines.Retry(
              oxapplication::DescribeKeepAliveRetry(queued.retry, MasterOfSettings(*settings), LocalTime(next))));
        }
        if (dropped != 0) PrintLine(std::to_string(dropped) + " further retries not shown");
        if (stop) break;
        if (options.once && lines.Shown() == oxapplication::DeviceConnection::Online) break;
        if (options.once && Clock::now() >= deadline) {
          WriteAll(STDERR_FILENO,
                   "oxbrindle: not online after " + std::to_string(options.timeoutSeconds) + " s\n");
          status = kExitFailed;
          break;
        }
      }
      if (screens) screens->Stop();
    }
  }
  oxnetwork::SetKeepAliveRetryObserver({});
  application.Shutdown();
  events.MarkStopped();
  if (options.verbose) oxhelper::SetLogLineObserver({});
  PrintLine("stopped");
  return status;
}

}  // namespace

int main(int argc, char** argv) {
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
  // Never destroyed: the signal thread may still hold it while the process ends.
  auto* events = new ProgramEvents();
  std::thread(WatchSignals, signals, events).detach();
  return Run(*parsed.options, *events);
}
