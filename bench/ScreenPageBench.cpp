// The screens page's round trip: from a click in headless chromium to the
// button's action on the main thread (the test thread here, running the main
// queue while it waits). Two measures:
// - BM_PageTapToController: from asking the page's script to send the tap
//   to the action;
// - BM_ClickToController: a click through the DevTools client (which first
//   checks that the button can take it) to the action.
// Needs what scripts/setup.sh installs (chromium, node, the client).
#include "platform/MainQueue.h"
#include "platform/Screen.h"
#include "platform/ui/Control.h"
#include "platform/ui/ScreenServer.h"
#include "platform/ui/Window.h"
#include "tests/support/Browser.h"

#include <benchmark/benchmark.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

namespace oxbench::screen_page_bench {

namespace {

using namespace oxplatform;
using Clock = std::chrono::steady_clock;

class PressScreen : public ViewController {
 public:
  void loadView() override {
    auto root = std::make_shared<View>(Screen::mainScreen().bounds());
    root->setBackgroundColor(MakeColor(1, 1, 1, 1));
    auto button = std::make_shared<Button>(ButtonType::System, Rect{20, 200, 120, 44});
    button->setTitle(PlatformString::StringWithUtf8("Press"), ControlState::kNormal);
    button->addAction([this](Control&) { ++presses; }, ControlEvent::kTouchUpInside);
    root->addSubview(button);
    setView(root);
  }
  long presses = 0;
};

// The page with one button, open in the browser.
struct PageWorld {
  PageWorld() {
    AdoptMainThread();
    work.emplace(service.get_executor());
    thread = std::thread([this] { service.run(); });
    screen = std::make_shared<PressScreen>();
    window = std::make_shared<Window>();
    window->setRootViewController(screen);
    window->makeKeyAndVisible();
    RunMainQueueUntilIdle();
    server = ScreenServer::Start(service, 0, &error);
    if (!server) return;
    browser = oxtest::Browser::Start(error);
    if (!browser) return;
    if (browser->Open(server->address()) != 200 || !browser->WaitFor(oxtest::ButtonTitled("Press"))) {
      error = "the page did not come up: " + browser->error();
      browser.reset();
      return;
    }
    id = browser->Attribute(oxtest::ButtonTitled("Press"), "data-id");
  }
  ~PageWorld() {
    browser.reset();
    if (server) server->Stop();
    server.reset();
    window->setHidden(true);
    RunMainQueueUntilIdle();
    work.reset();
    thread.join();
  }

  // Waits on the main thread until the press count passes `before`.
  bool WaitForPress(long before) {
    return RunMainQueueUntil([&] { return screen->presses > before; }, std::chrono::seconds(5));
  }

  boost::asio::io_context service;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
  std::thread thread;
  std::shared_ptr<PressScreen> screen;
  std::shared_ptr<Window> window;
  std::shared_ptr<ScreenServer> server;
  std::unique_ptr<oxtest::Browser> browser;
  std::string id;
  std::string error;
};

void BM_PageTapToController(benchmark::State& state) {
  PageWorld world;
  if (!world.browser) return state.SkipWithError(world.error.c_str());
  for (auto _ : state) {
    const long before = world.screen->presses;
    // From asking the page to send until the action ran: the driver's way
    // to the page is counted too, so this is an upper bound.
    const auto start = Clock::now();
    world.browser->Evaluate("socket.send('tap " + world.id + "')");
    if (!world.WaitForPress(before)) return state.SkipWithError("the tap never arrived");
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
}
BENCHMARK(BM_PageTapToController)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_ClickToController(benchmark::State& state) {
  PageWorld world;
  if (!world.browser) return state.SkipWithError(world.error.c_str());
  for (auto _ : state) {
    const long before = world.screen->presses;
    const auto start = Clock::now();
    if (!world.browser->Click(oxtest::ButtonTitled("Press"))) return state.SkipWithError("the click failed");
    if (!world.WaitForPress(before)) return state.SkipWithError("the tap never arrived");
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
}
BENCHMARK(BM_ClickToController)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace

}  // namespace oxbench::screen_page_bench
