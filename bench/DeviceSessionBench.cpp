// The programs as a person runs them (the lab, the device with its screens
// page open in headless chromium, the partner), measured:
// - BM_PartnerToLoggedIn: from the start of oxpartner to its "logged in"
//   line, the prompt's Allow clicked on the page as soon as it shows: an
//   observer in the page watches its changes and dispatches the click to the
//   button once it is laid out and enabled (the browser driver's own wait
//   looks again 100 and then 500 ms apart, and its checks before a click take
//   two animation frames and a hit test: both would be counted as the
//   device's time otherwise); 20
//   rounds on one running device, p50 and p95 reported (milliseconds); with
//   argument 1 the partner's key pairs are made once, before the rounds
//   (oxpartner --keys), with 0 each run makes its own;
// - BM_IdleDevice: the device's processor time over 30 s while it is online,
//   idle, with the page open (percent of one core, from /proc/PID/stat).
// Needs what scripts/setup.sh installs (chromium, node, the client) and the
// programs built beside the benchmark.
#include <benchmark/benchmark.h>
#include <json/json.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/peers/partner/PartnerKeyFile.h"
#include "tests/support/Browser.h"
#include "tests/support/ChildProgram.h"

namespace oxbench::device_session_bench {

namespace {

using Clock = std::chrono::steady_clock;
using oxtest::ChildProgram;

constexpr std::chrono::seconds kStepLimit{90};
constexpr int kRounds = 20;
constexpr std::chrono::seconds kIdleWindow{30};

Clock::time_point Limit() { return Clock::now() + kStepLimit; }

// The device's processor time so far (user and system), in clock ticks.
long CpuTicks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int index = 3; fields >> field; ++index) {
    if (index == 14) utime = std::stol(field);
    if (index == 15) {
      stime = std::stol(field);
      break;
    }
  }
  return utime + stime;
}

// The lab and the device online at it, its page open in the browser.
struct DeviceWorld {
  DeviceWorld() {
    folder = oxtest::ProgramFolder();
    if (folder.empty()) {
      error = "oxbrindle, oxlab and oxpartner are not built beside the benchmark";
      return;
    }
    home = std::filesystem::temp_directory_path() / ("oxbrindle-bench-" + std::to_string(::getpid()));
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    address = oxtest::FreeLabAddress();
    if (address.empty()) {
      error = "no loopback address with free lab ports";
      return;
    }
    lab = std::make_unique<ChildProgram>(
        folder / "oxlab", std::vector<std::string>{"--address", address, "--data", (home / "lab").string()},
        home / "lab.err");
    if (!lab->WaitForLine(std::regex("listening on"), Limit())) {
      error = "the lab did not start: " + lab->Transcript();
      return;
    }
    device = std::make_unique<ChildProgram>(
        folder / "oxbrindle", std::vector<std::string>{"--home", (home / "device").string(), "--lab", address},
        home / "device.err");
    std::string page;
    while (const std::optional<std::string> line = device->ReadLine(Limit())) {
      std::smatch match;
      if (std::regex_search(*line, match, std::regex("^Screens: (.+)$"))) page = match[1];
      if (std::regex_search(*line, match, std::regex("^ID ([0-9 ]+)$"))) id = match[1];
      if (*line == "online") break;
    }
    if (page.empty() || id.empty()) {
      error = "the device did not come online: " + device->Transcript();
      return;
    }
    browser = oxtest::Browser::Start(error);
    if (!browser) return;
    if (browser->Open(page) != 200 || !browser->WaitFor("body:not([data-updates=\"0\"])")) {
      error = "the page did not open: " + browser->error();
      browser.reset();
    }
  }
  ~DeviceWorld() {
    browser.reset();
    if (device) {
      device->Signal(SIGTERM);
      device->Wait(Limit());
    }
    if (lab) {
      lab->Signal(SIGTERM);
      lab->Wait(Limit());
    }
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
  }
  bool Ready() const { return browser != nullptr; }

  std::filesystem::path folder;
  std::filesystem::path home;
  std::string address;
  std::string id;
  std::string error;
  std::unique_ptr<ChildProgram> lab;
  std::unique_ptr<ChildProgram> device;
  std::unique_ptr<oxtest::Browser> browser;
};

// Clicks the element as soon as the page lays it out (a mutation observer in
// the page, checking after each change); false when it did not show within
// 10 s.
bool ClickWhenShown(oxtest::Browser& browser, const std::string& selector) {
  const std::string script = R"(new Promise((resolve, reject) => {
  const selector = )" + Json::valueToQuotedString(selector.c_str()) + R"(;
  let observer = null;
  let timer = null;
  const clicked = () => {
    const element = document.querySelector(selector);
    if (!element || element.getClientRects().length === 0 || getComputedStyle(element).visibility === "hidden") {
      return false;
    }
    if (observer) observer.disconnect();
    if (timer) clearTimeout(timer);
    element.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true, composed: true }));
    resolve(true);
    return true;
  };
  if (clicked()) return;
  observer = new MutationObserver(clicked);
  observer.observe(document.documentElement, { childList: true, subtree: true, attributes: true, characterData: true });
  timer = setTimeout(() => {
    observer.disconnect();
    reject(new Error(selector + " did not show"));
  }, 10000);
}))";
  const Json::Value clicked = browser.Evaluate(script);
  return clicked.isBool() && clicked.asBool();
}

double Percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  const std::size_t index = std::min(values.size() - 1, static_cast<std::size_t>(fraction * (values.size() - 1) + 0.5));
  return values[index];
}

void BM_PartnerToLoggedIn(benchmark::State& state) {
  DeviceWorld world;
  if (!world.Ready()) {
    state.SkipWithError(world.error.c_str());
    return;
  }
  std::vector<std::string> arguments{"--lab", world.address, "--to", world.id, "--seconds", "1"};
  if (state.range(0) == 1) {
    const std::filesystem::path keys = world.home / "partner.keys";
    std::string error;
    if (!oxtest::peers::PartnerKeyFile(keys).LoadOrMake(error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    arguments.insert(arguments.end(), {"--keys", keys.string()});
  }
  const std::string allow = oxtest::ButtonTitled("Allow") + ":not([disabled])";
  std::vector<double> milliseconds;
  int round = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    ChildProgram partner(world.folder / "oxpartner", arguments,
                         world.home / ("partner-" + std::to_string(round++) + ".err"));
    // The line is taken as it comes, not once the driver has answered the
    // click (its answer may come later).
    std::future<bool> clicked =
        std::async(std::launch::async, [&world, &allow] { return ClickWhenShown(*world.browser, allow); });
    const bool loggedIn = partner.WaitForLine(std::regex("^logged in$"), Limit()).has_value();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    if (!clicked.get()) {
      state.SkipWithError(("no prompt: " + world.browser->error()).c_str());
      return;
    }
    if (!loggedIn) {
      state.SkipWithError(("not logged in: " + partner.Transcript()).c_str());
      return;
    }
    state.SetIterationTime(elapsed);
    milliseconds.push_back(elapsed * 1000);
    state.PauseTiming();
    partner.Wait(Limit());
    world.device->WaitForLine(std::regex("^session ended"), Limit());
    world.browser->WaitFor("body:not(:has(.alert))");
    state.ResumeTiming();
  }
  if (!milliseconds.empty()) {
    state.counters["p50_ms"] = Percentile(milliseconds, 0.5);
    state.counters["p95_ms"] = Percentile(milliseconds, 0.95);
  }
}
BENCHMARK(BM_PartnerToLoggedIn)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(kRounds)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_IdleDevice(benchmark::State& state) {
  DeviceWorld world;
  if (!world.Ready()) {
    state.SkipWithError(world.error.c_str());
    return;
  }
  const double ticksPerSecond = static_cast<double>(::sysconf(_SC_CLK_TCK));
  double percent = 0;
  for (auto _ : state) {
    const long before = CpuTicks(world.device->Pid());
    const auto start = Clock::now();
    std::this_thread::sleep_for(kIdleWindow);
    const long after = CpuTicks(world.device->Pid());
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    percent = 100.0 * static_cast<double>(after - before) / ticksPerSecond / seconds;
    state.SetIterationTime(seconds);
  }
  state.counters["cpu_percent_of_a_core"] = percent;
}
BENCHMARK(BM_IdleDevice)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

}  // namespace oxbench::device_session_bench
