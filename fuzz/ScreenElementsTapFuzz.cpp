// The screens page's taps (element ids, as a page sends them back) on a
// window of buttons that the input hides, disables, removes and replaces
// meanwhile.
//
// Traps when a tap is taken that the last description offered no tappable
// element for, or refused where it offered one; when a tap taken runs
// anything but the action of the one button the description named with that
// id, exactly once; when a refused tap runs anything; when an id once given
// to one button names another later (ids are never reused).
//
// Input: operation bytes. Bits 0-1:
//   0 a tap: bit 2 the id of the described element bits 3-7 (modulo their
//     number), else the id bits 3-7
//   1 the button bits 2-3 hidden or shown again
//   2 the button bits 2-3 disabled or enabled again
//   3 the button bits 2-3 removed and a new one put in its place
#include <json/reader.h>
#include <json/value.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/Geometry.h"
#include "platform/MainQueue.h"
#include "platform/PlatformString.h"
#include "platform/ui/Control.h"
#include "platform/ui/ScreenElements.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

namespace oxfuzz::screen_elements_tap_fuzz {
namespace {

using namespace oxplatform;

constexpr std::size_t kButtons = 4;

class Run {
 public:
  Run() {
    m_screen = std::make_shared<ViewController>();
    m_screen->setView(std::make_shared<View>(Rect{0, 0, 320, 480}));
    m_window = std::make_shared<Window>();
    m_window->setRootViewController(m_screen);
    m_window->makeKeyAndVisible();
    for (std::size_t i = 0; i < kButtons; ++i) Put(i);
  }
  ~Run() {
    m_window->setHidden(true);
    RunMainQueueUntilIdle();
  }

  void Step(std::uint8_t op) {
    const std::size_t slot = (op >> 2) & 3;
    switch (op & 3) {
      case 0:
        Tap(op);
        break;
      case 1:
        m_buttons[slot]->setHidden(!m_buttons[slot]->isHidden());
        break;
      case 2:
        m_buttons[slot]->setEnabled(!m_buttons[slot]->isEnabled());
        break;
      default:
        m_buttons[slot]->removeFromSuperview();
        Put(slot);
        break;
    }
    RunMainQueueUntilIdle();
  }

 private:
  // A new button in the slot, titled by its number.
  void Put(std::size_t slot) {
    const std::size_t number = m_made++;
    auto button = Button::buttonWithType(ButtonType::System);
    button->setFrame(Rect{20, 20 + 50.0 * slot, 200, 40});
    button->setTitle(PlatformString::StringWithUtf8("B" + std::to_string(number)), ControlState::kNormal);
    button->addAction([this, number](Control&) { ++m_taps[number]; }, ControlEvent::kTouchUpInside);
    m_screen->view()->addSubview(button);
    m_buttons[slot] = button;
  }

  void Tap(std::uint8_t op) {
    Json::Value description;
    Check(Json::Reader().parse(m_elements.Capture().json, description));
    // The described elements: id -> its text and whether it takes a tap.
    std::vector<std::uint64_t> ids;
    std::map<std::uint64_t, std::string> texts;
    std::map<std::uint64_t, bool> tappable;
    for (const Json::Value& view : description["views"]) {
      const std::uint64_t id = view["id"].asUInt64();
      ids.push_back(id);
      texts[id] = view["text"].asString();
      tappable[id] = view["tap"].asBool();
      // An id keeps naming what it named.
      const auto named = m_named.emplace(id, texts[id]);
      Check(named.first->second == texts[id]);
    }
    std::uint64_t id = op >> 3;
    if ((op & 4) != 0 && !ids.empty()) id = ids[(op >> 3) % ids.size()];
    const std::map<std::size_t, std::size_t> before = m_taps;
    const bool taken = m_elements.Tap(id);
    const bool offered = tappable.count(id) != 0 && tappable[id];
    Check(taken == offered);
    std::map<std::size_t, std::size_t> expected = before;
    if (taken) {
      const std::string& text = texts[id];
      Check(text.size() > 1 && text[0] == 'B');
      ++expected[std::stoul(text.substr(1))];
    }
    Check(m_taps == expected);
  }

  std::shared_ptr<ViewController> m_screen;
  std::shared_ptr<Window> m_window;
  std::array<std::shared_ptr<Button>, kButtons> m_buttons;
  ScreenElements m_elements;
  std::size_t m_made = 0;
  std::map<std::size_t, std::size_t> m_taps;
  std::map<std::uint64_t, std::string> m_named;
};

}  // namespace
}  // namespace oxfuzz::screen_elements_tap_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return oxfuzz::RunQuietly(300, [&] {
    static const bool adopted = [] {
      oxplatform::AdoptMainThread();
      return true;
    }();
    (void)adopted;
    oxfuzz::screen_elements_tap_fuzz::Run run;
    for (std::size_t i = 0; i < size && i < 128; ++i) run.Step(data[i]);
  });
}
