// Frames per second of the layer grabber (ScreenGrabMethodSelector's) for
// the main screen at 375 x 667 and 768 x 1024: a window filling the screen
// with a bar, a badge and a list of rows, grabbed from the benchmark's thread
// while a thread of its own runs the main loop.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "platform/DeviceProfile.h"
#include "platform/MainQueue.h"
#include "platform/Screen.h"
#include "platform/ui/Window.h"
#include "remotesupport/screen/ScreenFrameBuffer.h"
#include "remotesupport/screen/ScreenGrabMethodSelector.h"
#include "ui/bridges/SharedPointerContainer.h"

namespace oxbench::screen_grab_bench {

namespace {

// The main loop on a thread of its own for as long as the object lives.
class MainLoopThread {
 public:
  MainLoopThread() {
    std::promise<void> adopted;
    auto ready = adopted.get_future();
    m_thread = std::thread([&adopted] {
      oxplatform::AdoptMainThread();
      adopted.set_value();
      oxplatform::RunMainLoop();
    });
    ready.wait();
  }
  ~MainLoopThread() {
    oxplatform::QuitMainLoop();
    m_thread.join();
  }

 private:
  std::thread m_thread;
};

std::shared_ptr<oxplatform::View> Filled(oxplatform::Rect frame, double red, double green, double blue) {
  auto view = std::make_shared<oxplatform::View>(frame);
  view->setBackgroundColor(oxplatform::MakeColor(red, green, blue, 1));
  return view;
}

void BM_GrabScreen(benchmark::State& state) {
  const double width = static_cast<double>(state.range(0)), height = static_cast<double>(state.range(1));
  oxplatform::DeviceProfile profile = oxplatform::GetDeviceProfile();
  profile.screen.width = width;
  profile.screen.height = height;
  oxplatform::SetDeviceProfile(profile);
  {
    MainLoopThread loop;
    std::shared_ptr<oxplatform::Window> window;
    oxplatform::PerformOnMainThreadAndWait([&] {
      window = std::make_shared<oxplatform::Window>();
      window->setBackgroundColor(oxplatform::MakeColor(0.95, 0.95, 0.95, 1));
      window->addSubview(Filled({0, 0, width, 64}, 0.1, 0.3, 0.6));
      window->addSubview(Filled({20, 90, width - 40, 60}, 1, 1, 1));
      for (int row = 0; row < 8; ++row) {
        window->addSubview(Filled({0, 170 + row * 45.0, width, 44}, 1, 1, 1));
        window->addSubview(Filled({15, 180 + row * 45.0, 24, 24}, 0.2, 0.7, 0.3));
      }
      window->makeKeyAndVisible();
    });
    const auto buffer = std::make_shared<oxremotesupport::ScreenFrameBuffer>(static_cast<std::uint32_t>(width),
                                                                              static_cast<std::uint32_t>(height));
    const auto container = oxgui::SharedPointerContainer::sharedPointerContainerWithSharedPointer(buffer);
    const auto grabber = oxremotesupport::ScreenGrabMethodSelector::newScreenGrabber();
    for (auto _ : state) {
      if (!grabber->grabScreen(oxplatform::Screen::mainScreen(), {width, height}, container)) {
        state.SkipWithError("the grab failed");
        break;
      }
      benchmark::DoNotOptimize(buffer->pixels());
    }
    state.counters["frames_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    oxplatform::PerformOnMainThreadAndWait([&] { window.reset(); });
  }
  oxplatform::ResetDeviceProfile();
}
BENCHMARK(BM_GrabScreen)->Args({375, 667})->Args({768, 1024})->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace oxbench::screen_grab_bench
