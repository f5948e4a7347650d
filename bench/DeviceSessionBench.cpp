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
// - BM_ProgramFilesBesideRawTcp: files through the programs: the partner
//   (oxpartner --remote-support --upload up.bin --download big.bin, Allow
//   clicked) uploads a file of 1 GiB (OX_BENCH_PROGRAM_MIB MiB when set) into
//   the device's Documents/ and then downloads another of that size from
//   there, through the lab's router; beside them, in the same run, a raw
//   loopback TCP copy of the file that writes what it receives, as the
//   programs do (raw_tcp_MBps), and one that writes nothing
//   (raw_tcp_unwritten_MBps, the line alone). MB/s of each (from the
//   partner's "upload started" to "uploaded", and from "download started" to
//   "download ended"), each against the raw copy that writes (the goal is at
//   least 0.4), both files
//   compared byte for byte, and the resident memory of the lab, the device
//   and the partner: its peak during the transfers above its figure when they
//   began (the bound is 64 MiB each), sampled every 20 ms.
// Needs what scripts/setup.sh installs (chromium, node, the client) and the
// programs built beside the benchmark.
#include <benchmark/benchmark.h>
#include <json/json.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/LargeBenchFile.h"
#include "bench/RawTcpCopy.h"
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

// The resident memory of a process in bytes (VmRSS); 0 when it is gone.
std::uint64_t ResidentBytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

// Samples the resident memory of some processes every 20 ms on a thread of
// its own: Mark takes each one's figure now as the base, Peaks the highest
// since above it.
class ResidentSampler {
 public:
  explicit ResidentSampler(std::vector<pid_t> pids)
      : pids_(std::move(pids)), base_(pids_.size(), 0), peak_(pids_.size(), 0), thread_([this] { Run(); }) {}
  ~ResidentSampler() {
    stop_ = true;
    thread_.join();
  }
  ResidentSampler(const ResidentSampler&) = delete;
  ResidentSampler& operator=(const ResidentSampler&) = delete;
  void Mark() {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < pids_.size(); ++i) base_[i] = peak_[i] = ResidentBytes(pids_[i]);
  }
  std::vector<double> PeaksAboveBaseMiB() {
    std::lock_guard lock(mutex_);
    std::vector<double> above;
    for (std::size_t i = 0; i < pids_.size(); ++i) {
      above.push_back((static_cast<double>(peak_[i]) - static_cast<double>(base_[i])) / (1 << 20));
    }
    return above;
  }
  std::vector<double> BasesMiB() {
    std::lock_guard lock(mutex_);
    std::vector<double> bases;
    for (const std::uint64_t base : base_) bases.push_back(static_cast<double>(base) / (1 << 20));
    return bases;
  }

 private:
  void Run() {
    while (!stop_) {
      {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < pids_.size(); ++i) peak_[i] = std::max(peak_[i], ResidentBytes(pids_[i]));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  const std::vector<pid_t> pids_;
  std::mutex mutex_;
  std::vector<std::uint64_t> base_;
  std::vector<std::uint64_t> peak_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

bool SameBytes(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::ifstream left(a, std::ios::binary);
  std::ifstream right(b, std::ios::binary);
  if (!left || !right) return false;
  std::vector<char> x(1 << 20);
  std::vector<char> y(1 << 20);
  for (;;) {
    left.read(x.data(), static_cast<std::streamsize>(x.size()));
    right.read(y.data(), static_cast<std::streamsize>(y.size()));
    if (left.gcount() != right.gcount()) return false;
    if (left.gcount() == 0) return left.eof() && right.eof();
    if (!std::equal(x.begin(), x.begin() + left.gcount(), y.begin())) return false;
  }
}

std::uint64_t ProgramBenchFileSize() {
  const char* mib = std::getenv("OX_BENCH_PROGRAM_MIB");
  return mib && std::atoi(mib) > 0 ? std::uint64_t(std::atoi(mib)) << 20 : std::uint64_t{1} << 30;
}

void BM_ProgramFilesBesideRawTcp(benchmark::State& state) {
  DeviceWorld world;
  if (!world.Ready()) {
    state.SkipWithError(world.error.c_str());
    return;
  }
  namespace fs = std::filesystem;
  const std::uint64_t size = ProgramBenchFileSize();
  const fs::path documents = world.home / "device" / "Documents";
  const fs::path partnerFolder = world.home / "partner";
  std::error_code error;
  fs::create_directories(documents, error);
  fs::create_directories(partnerFolder, error);
  // The file to fetch and the one to send: both of random bytes.
  {
    oxbench::LargeBenchFile down("program-down", size);
    fs::rename(down.Path(), documents / "big.bin", error);
    if (error) fs::copy_file(down.Path(), documents / "big.bin", fs::copy_options::overwrite_existing, error);
  }
  oxbench::LargeBenchFile up("program-up", size + 1);
  const std::string allow = oxtest::ButtonTitled("Allow") + ":not([disabled])";
  double upload = 0;
  double download = 0;
  double raw = 0;
  double line = 0;
  std::vector<double> above;
  std::vector<double> bases;
  for (auto _ : state) {
    const std::string command = "cd '" + partnerFolder.string() + "' && exec '" + (world.folder / "oxpartner").string() +
                                "' --lab " + world.address + " --to '" + world.id +
                                "' --remote-support --upload '" + up.Path().string() + "' --download big.bin";
    ChildProgram partner("/bin/sh", {"-c", command}, world.home / "partner-files.err");
    std::future<bool> clicked =
        std::async(std::launch::async, [&world, &allow] { return ClickWhenShown(*world.browser, allow); });
    const auto limit = Clock::now() + std::chrono::minutes(20);
    const bool started = partner.WaitForLine(std::regex("^upload started$"), Limit()).has_value();
    if (!clicked.get() || !started) {
      state.SkipWithError(("the transfer did not start: " + partner.Transcript()).c_str());
      return;
    }
    ResidentSampler sampler({world.lab->Pid(), world.device->Pid(), partner.Pid()});
    sampler.Mark();
    const auto uploadBegin = Clock::now();
    const bool uploaded = partner.WaitForLine(std::regex("^uploaded "), limit).has_value();
    const auto uploadEnd = Clock::now();
    const bool downloadStarted = uploaded && partner.WaitForLine(std::regex("^download started$"), limit).has_value();
    const auto downloadBegin = Clock::now();
    const bool downloaded = downloadStarted && partner.WaitForLine(std::regex("^download ended$"), limit).has_value();
    const auto downloadEnd = Clock::now();
    above = sampler.PeaksAboveBaseMiB();
    bases = sampler.BasesMiB();
    const bool ended = downloaded && partner.WaitForLine(std::regex("^remote support ended$"), limit).has_value();
    partner.Wait(limit);
    if (!ended) {
      state.SkipWithError(("the transfer did not end: " + partner.Transcript()).c_str());
      return;
    }
    if (!SameBytes(up.Path(), documents / up.Path().filename()) ||
        !SameBytes(documents / "big.bin", partnerFolder / "big.bin")) {
      state.SkipWithError("a file arrived with other bytes than were sent");
      return;
    }
    // The copy that writes nothing first: the other's written pages are
    // still being flushed when it ends.
    const auto lineBegin = Clock::now();
    const bool sent = oxbench::RawTcpCopy(documents / "big.bin", {}, size);
    const auto rawBegin = Clock::now();
    const bool copied = sent && oxbench::RawTcpCopy(documents / "big.bin", partnerFolder / "raw.bin", size);
    const auto rawEnd = Clock::now();
    if (!copied || !sent) {
      state.SkipWithError("the raw copy failed");
      return;
    }
    upload = std::chrono::duration<double>(uploadEnd - uploadBegin).count();
    download = std::chrono::duration<double>(downloadEnd - downloadBegin).count();
    raw = std::chrono::duration<double>(rawEnd - rawBegin).count();
    line = std::chrono::duration<double>(rawBegin - lineBegin).count();
    state.SetIterationTime(upload + download);
  }
  const double megabytes = static_cast<double>(size) / 1e6;
  state.counters["upload_MBps"] = megabytes / upload;
  state.counters["download_MBps"] = megabytes / download;
  state.counters["raw_tcp_MBps"] = megabytes / raw;
  state.counters["raw_tcp_unwritten_MBps"] = megabytes / line;
  state.counters["upload_ratio"] = raw / upload;
  state.counters["download_ratio"] = raw / download;
  const char* names[] = {"lab", "device", "partner"};
  for (std::size_t i = 0; i < above.size() && i < 3; ++i) {
    state.counters[std::string(names[i]) + "_rss_idle_MiB"] = bases[i];
    state.counters[std::string(names[i]) + "_rss_above_idle_MiB"] = above[i];
  }
}
BENCHMARK(BM_ProgramFilesBesideRawTcp)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

}  // namespace oxbench::device_session_bench
