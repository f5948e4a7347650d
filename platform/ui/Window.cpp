/*
 * Keeps the list of windows and the key window, routes touches to views and gesture recognizers,
 * and passes visibility and screen changes on to view controllers. Windows enter a process-wide
 * registry of weak references on first use, and windows() and the dump read it. A touch is bound
 * to its target when it begins; sendEvent makes that binding and DeliverPhase uses it until the
 * touch ends or is cancelled. The root controller's view is a subview of the window, while
 * presented controllers are reached by following their links from the root. Handlers may run
 * arbitrary code, so several methods hold a shared reference to the window while they work.
 */
#include "platform/ui/Window.h"

#include "platform/Screen.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/MainThreadOnly.h"

#include <algorithm>
#include <utility>

namespace oxplatform {
namespace {

struct WindowEntry {
  std::weak_ptr<Window> window;
  unsigned long long order;
};

// Allocated once and never freed, so it stays usable while other static objects are destroyed at
// exit. Its weak entries do not keep a window alive.
std::vector<WindowEntry>& Registry() {
  static auto* registry = new std::vector<WindowEntry>;
  return *registry;
}

std::weak_ptr<Window>& Key() {
  static auto* key = new std::weak_ptr<Window>;
  return *key;
}

unsigned long long g_nextOrder = 1;

// Adds a controller before its children, and takes every child, not just the visible ones. A null
// controller adds nothing.
void CollectOnScreen(const std::shared_ptr<ViewController>& controller,
                     std::vector<std::shared_ptr<ViewController>>& out) {
  if (!controller) return;
  out.push_back(controller);
  for (const auto& child : controller->childViewControllers()) CollectOnScreen(child, out);
}

std::vector<std::shared_ptr<ViewController>> PresentedChain(const std::shared_ptr<ViewController>& root) {
  std::vector<std::shared_ptr<ViewController>> chain;
  if (!root) return chain;
  for (auto at = root->presentedViewController(); at; at = at->presentedViewController()) {
    // Ends the walk if the presentation links form a ring, which would otherwise loop forever.
    if (std::find(chain.begin(), chain.end(), at) != chain.end()) break;
    chain.push_back(at);
  }
  return chain;
}

void DumpView(const View& view, int indent, std::string& out) {
  const std::string pad(static_cast<size_t>(indent), ' ');
  if (const auto controller = view.owningViewController()) {
    out += pad + "[controller " + controller->className();
    if (const auto title = controller->title(); title && !std::dynamic_pointer_cast<AlertController>(controller)) {
      out += " title=\"" + title->ToUtf8() + "\"";
    }
    out += "]\n";
  }
  out += pad + view.describeForDump() + "\n";
  for (const auto& sub : view.subviews()) DumpView(*sub, indent + 2, out);
}

void DumpController(const std::shared_ptr<ViewController>& controller, int indent, std::string& out) {
  const std::string pad(static_cast<size_t>(indent), ' ');
  if (const auto alert = std::dynamic_pointer_cast<AlertController>(controller)) {
    out += pad + alert->describeForDump() + "\n";
    for (const auto& field : alert->textFields()) out += pad + "  " + field->describeForDump() + "\n";
    return;
  }
  // Asking for the view would load it and run viewDidLoad, so a dump checks first and leaves the
  // controller as it was.
  if (controller->isViewLoaded()) {
    DumpView(*controller->view(), indent, out);
  } else {
    out += pad + "[controller " + controller->className() + ", view not loaded]\n";
  }
}

}  // namespace

Window::Window() : Window(Screen::mainScreen().bounds()) {}

// The base version is called by name because Window::setHidden registers the window, and that
// needs a shared owner, which does not exist during construction.
Window::Window(Rect frame) : View(frame) { View::setHidden(true); }

Window::~Window() { OX_MAIN_THREAD_DESTRUCTION(); }

// Works in three steps: cancel touches whose finger begins anew, choose targets for the touches
// that begin, then deliver phase by phase. Events of other types are ignored.
void Window::sendEvent(const Event& event) {
  OX_MAIN_THREAD_ONLY();
  if (event.type != EventType::Touches) return;
  // A handler may drop the last outside reference to the window; this one keeps it alive until the
  // event is done.
  const std::shared_ptr<Window> keep = SharedAs<Window>();
  // A finger that begins again before its end came: its old touch is
  // cancelled first, so that nothing waits for that end.
  Event stale;
  for (const Touch& touch : event.allTouches) {
    if (touch.phase != TouchPhase::Began || touchTargets_.count(touch.identifier) == 0) continue;
    Touch cancel = touch;
    cancel.phase = TouchPhase::Cancelled;
    stale.allTouches.push_back(cancel);
  }
  // This delivery also removes the old targets, so the new touch starts with fresh flags and
  // recognizers.
  if (!stale.allTouches.empty()) DeliverPhase(TouchPhase::Cancelled, stale);

  // Read after the cancellation, whose handlers may themselves present or dismiss a controller.
  const std::vector<std::shared_ptr<ViewController>> presented = PresentedChain(root_);
  for (const Touch& touch : event.allTouches) {
    if (touch.phase != TouchPhase::Began) continue;
    std::shared_ptr<View> hit;
    // With a controller presented, just the top-most one's view is tested. A touch that misses it
    // does not fall through to the views below.
    if (!presented.empty() && presented.back()->isViewLoaded()) {
      hit = presented.back()->view()->hitTest(touch.locationInWindow, &event);
    } else {
      hit = hitTest(touch.locationInWindow, &event);
    }
    if (!hit) {
      // Without an entry the finger's later phases are filtered out in DeliverPhase, so a touch
      // that began on nothing stays ignored until it begins again.
      touchTargets_.erase(touch.identifier);
      continue;
    }
    TouchTarget target;
    target.view = hit;
    // Gathers enabled recognizers from the hit view up through its superviews, nearest first. The
    // set is fixed for the whole touch, so a recognizer enabled later does not join it.
    for (const View* at = hit.get(); at; at = at->superviewPointer()) {
      for (const auto& recognizer : at->touchRecognizers()) {
        if (recognizer->isEnabled()) target.recognizers.push_back(recognizer);
      }
    }
    touchTargets_[touch.identifier] = std::move(target);
  }
  // One event may mix phases of several fingers, so they go out in this fixed order. Stationary
  // touches are not delivered.
  for (const TouchPhase phase : {TouchPhase::Began, TouchPhase::Moved, TouchPhase::Ended, TouchPhase::Cancelled}) {
    DeliverPhase(phase, event);
  }
}

// Sends the event's touches of one phase, grouped so that each receiver gets a single call: two
// fingers moving on one view give one touchesMoved with two touches. Touches without a target are
// left out.
void Window::DeliverPhase(TouchPhase phase, const Event& event) {
  std::vector<Touch> touches;
  for (const Touch& touch : event.allTouches) {
    if (touch.phase == phase && touchTargets_.count(touch.identifier) != 0) touches.push_back(touch);
  }
  if (touches.empty()) return;
  const bool ends = phase == TouchPhase::Ended || phase == TouchPhase::Cancelled;

  // The recognizers first, each with its touches of the phase.
  std::vector<std::pair<std::shared_ptr<GestureRecognizer>, std::vector<Touch>>> perRecognizer;
  for (const Touch& touch : touches) {
    for (const auto& recognizer : touchTargets_[touch.identifier].recognizers) {
      // A linear search in a vector keeps receivers in the order in which the touches first named
      // them.
      auto it = std::find_if(perRecognizer.begin(), perRecognizer.end(),
                             [&](const auto& entry) { return entry.first == recognizer; });
      if (it == perRecognizer.end()) it = perRecognizer.insert(perRecognizer.end(), {recognizer, {}});
      it->second.push_back(touch);
    }
  }
  // Must come before the views are sorted out below, since the states that the recognizers reach
  // here decide whether a view still gets its touches.
  for (const auto& [recognizer, theirs] : perRecognizer) recognizer->DeliverTouches(phase, theirs, &event);

  // Then the views, unless a recognizer that cancels their touches took them.
  std::vector<std::pair<std::shared_ptr<View>, std::vector<Touch>>> perView;
  std::vector<std::pair<std::shared_ptr<View>, std::vector<Touch>>> cancelled;
  const auto add = [](auto& list, const std::shared_ptr<View>& view, const Touch& touch) {
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& entry) { return entry.first == view; });
    if (it == list.end()) it = list.insert(list.end(), {view, {}});
    it->second.push_back(touch);
  };
  for (const Touch& touch : touches) {
    TouchTarget& target = touchTargets_[touch.identifier];
    const std::shared_ptr<View> view = target.view.lock();
    // A view that has gone away is skipped without ending the touch for its recognizers. Once
    // cancelled, a view gets nothing more of that finger, even if the recognizer's state changes
    // again.
    if (!view || target.viewCancelled) continue;
    const bool taken = std::any_of(target.recognizers.begin(), target.recognizers.end(), [](const auto& recognizer) {
      const GestureRecognizerState state = recognizer->state();
      return recognizer->cancelsTouchesInView() &&
             (state == GestureRecognizerState::Began || state == GestureRecognizerState::Changed ||
              state == GestureRecognizerState::Ended);
    });
    if (taken) {
      target.viewCancelled = true;
      // A view hears of a cancellation only if it was told of the beginning. When a recognizer
      // takes the touch in its first phase, the view sees nothing of it.
      if (target.viewBegan) {
        Touch cancel = touch;
        cancel.phase = TouchPhase::Cancelled;
        add(cancelled, view, cancel);
      }
      continue;
    }
    if (phase == TouchPhase::Began) target.viewBegan = true;
    add(perView, view, touch);
  }
  // These touches carry the phase Cancelled whatever phase is being delivered, so they cannot go
  // through the switch below.
  for (const auto& [view, theirs] : cancelled) view->touchesCancelled(theirs, &event);
  for (const auto& [view, theirs] : perView) {
    switch (phase) {
      case TouchPhase::Began:
        view->touchesBegan(theirs, &event);
        break;
      case TouchPhase::Moved:
        view->touchesMoved(theirs, &event);
        break;
      case TouchPhase::Ended:
        view->touchesEnded(theirs, &event);
        break;
      case TouchPhase::Cancelled:
        view->touchesCancelled(theirs, &event);
        break;
      case TouchPhase::Stationary:
        break;
    }
  }

  if (!ends) return;
  // The targets are dropped only now because the steps above look them up by identifier.
  for (const Touch& touch : touches) touchTargets_.erase(touch.identifier);
  // A recognizer whose touches all ended starts over for the next gesture.
  for (const auto& [recognizer, theirs] : perRecognizer) {
    // A recognizer that still holds another finger is left alone: lifting one of two does not
    // reset it.
    if (recognizer->numberOfTouches() == 0) recognizer->reset();
  }
}

// Adds the window to the registry once, on the first call that needs it rather than in the
// constructor, as a shared owner must exist. The order number is fixed then and settles ties
// between windows of equal level.
void Window::Register() {
  if (registered_) return;
  registered_ = true;
  order_ = g_nextOrder++;
  auto& registry = Registry();
  // Entries of destroyed windows are cleared out here, when a new window joins.
  registry.erase(std::remove_if(registry.begin(), registry.end(), [](const auto& e) { return e.window.expired(); }),
                 registry.end());
  registry.push_back({SharedAs<Window>(), order_});
}

double Window::windowLevel() const {
  OX_MAIN_THREAD_ONLY();
  return level_;
}

void Window::setWindowLevel(double level) {
  OX_MAIN_THREAD_ONLY();
  level_ = level;
}

std::shared_ptr<ViewController> Window::rootViewController() const {
  OX_MAIN_THREAD_ONLY();
  return root_;
}

void Window::setRootViewController(std::shared_ptr<ViewController> controller) {
  OX_MAIN_THREAD_ONLY();
  Register();
  const std::shared_ptr<Window> keep = SharedAs<Window>();
  if (root_ == controller) return;
  if (const auto old = root_) {
    // The old controller gets its disappear calls while it is still the root and its view is still
    // in the window. A hidden window sends none, as its root is not showing.
    if (!isHidden()) old->setAppearance(false, false);
    if (old->isViewLoaded()) old->view()->removeFromSuperview();
  }
  root_ = std::move(controller);
  if (!root_) return;
  // Loads the view if need be, so viewDidLoad runs before the view gets the window's size and
  // joins it.
  const auto view = root_->view();
  view->setFrame(bounds());
  view->setAutoresizingMask(AutoresizingMask::kFlexibleWidth | AutoresizingMask::kFlexibleHeight);
  addSubview(view);
  // Comes after addSubview, so the appear calls find the view in the window. For a hidden window
  // they wait until setHidden shows it.
  if (!isHidden()) root_->setAppearance(true, false);
}

void Window::makeKeyAndVisible() {
  OX_MAIN_THREAD_ONLY();
  // Made key first, so that appear calls set off by showing the window already find it to be the
  // key window.
  makeKeyWindow();
  setHidden(false);
}

void Window::makeKeyWindow() {
  OX_MAIN_THREAD_ONLY();
  Register();
  Key() = SharedAs<Window>();
}

Screen Window::screen() const {
  OX_MAIN_THREAD_ONLY();
  return Screen::screenWithNumber(screenNumber_);
}

void Window::setScreen(const Screen& screen) {
  OX_MAIN_THREAD_ONLY();
  screenNumber_ = screen.number();
}

bool Window::isKeyWindow() const {
  OX_MAIN_THREAD_ONLY();
  // If the key window was destroyed, the lock gives null, which equals no window.
  return Key().lock().get() == this;
}

void Window::setHidden(bool hidden) {
  OX_MAIN_THREAD_ONLY();
  Register();
  // Compared before the base call changes the flag; afterwards the two would agree and the root
  // would miss its appearance calls.
  const bool changed = hidden != isHidden();
  View::setHidden(hidden);
  if (changed && root_) root_->setAppearance(!hidden, false);
}

// Lists the living windows, hidden ones included, by rising level and then by registration. Levels
// 0, 2, 0 registered in that order come out as first, third, second.
std::vector<std::shared_ptr<Window>> Window::windows() {
  OX_MAIN_THREAD_ONLY();
  std::vector<std::pair<std::shared_ptr<Window>, unsigned long long>> alive;
  for (const auto& entry : Registry()) {
    if (auto window = entry.window.lock()) alive.emplace_back(window, entry.order);
  }
  std::stable_sort(alive.begin(), alive.end(), [](const auto& a, const auto& b) {
    return a.first->level_ != b.first->level_ ? a.first->level_ < b.first->level_ : a.second < b.second;
  });
  std::vector<std::shared_ptr<Window>> result;
  for (auto& [window, order] : alive) result.push_back(std::move(window));
  return result;
}

std::shared_ptr<Window> Window::keyWindow() {
  OX_MAIN_THREAD_ONLY();
  return Key().lock();
}

// Tells the root, the presented controllers and all their children about the new traits and size
// first, and changes frames afterwards, so the handlers still see the old layout.
void Window::screenDidChange() {
  OX_MAIN_THREAD_ONLY();
  const std::shared_ptr<Window> keep = SharedAs<Window>();
  const Rect screen = Screen::mainScreen().bounds();
  const TraitCollection traits = TraitCollection::current();
  std::vector<std::shared_ptr<ViewController>> onScreen;
  CollectOnScreen(root_, onScreen);
  for (const auto& presented : PresentedChain(root_)) CollectOnScreen(presented, onScreen);
  for (const auto& controller : onScreen) {
    controller->willTransitionToTraitCollection(traits);
    controller->viewWillTransitionToSize(screen.size());
  }
  setFrame(screen);
  // The chain is read again because the handlers above may have presented or dismissed something.
  // Presented views get the frame one by one, and views not yet loaded stay so.
  for (const auto& presented : PresentedChain(root_)) {
    if (presented->isViewLoaded()) presented->view()->setFrame(screen);
  }
}

std::string Window::dumpDetails() const {
  // The cast drops a fraction, so a level of 1.5 is printed as 1.
  std::string details = " level=" + std::to_string(static_cast<long long>(level_));
  if (Key().lock().get() == this) details += " key";
  return details;
}

// Writes each window's view tree, lowest level first, followed by the controllers presented above
// its root, from the bottom one to the top-most.
std::string DumpWindowStack() {
  OX_MAIN_THREAD_ONLY();
  std::string out;
  for (const auto& window : Window::windows()) {
    DumpView(*window, 0, out);
    const auto chain = PresentedChain(window->rootViewController());
    for (const auto& presented : chain) {
      out += "  presents:\n";
      DumpController(presented, 4, out);
    }
  }
  if (out.empty()) out = "(no windows)\n";
  return out;
}

}  // namespace oxplatform
