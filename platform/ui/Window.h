#pragma once
// Windows: a level (normal 0, status bar 1000, alert 2000) and a root view
// controller whose view fills the window. A window starts hidden; the
// application knows the shown windows weakly (a window goes when its owner
// lets it go) and one key window. The windows follow the screen when the
// user interface rotates (screenDidChange).
#include "platform/Screen.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/Touch.h"
#include "platform/ui/ViewController.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace oxplatform {

class Window : public View {
 public:
  static constexpr double kNormalLevel = 0;
  static constexpr double kStatusBarLevel = 1000;
  static constexpr double kAlertLevel = 2000;

  // A window of the main screen's bounds.
  Window();
  explicit Window(Rect frame);
  ~Window() override;

  double windowLevel() const;
  void setWindowLevel(double level);
  std::shared_ptr<ViewController> rootViewController() const;
  void setRootViewController(std::shared_ptr<ViewController> controller);
  void makeKeyAndVisible();
  void makeKeyWindow();
  bool isKeyWindow() const;
  // The screen the window shows on: the main screen unless set.
  Screen screen() const;
  void setScreen(const Screen& screen);
  // Showing or hiding the window makes its root controller appear or
  // disappear.
  void setHidden(bool hidden) override;

  // The application's windows that are alive and were shown or given a root,
  // by level (lowest first), then in the order they came.
  static std::vector<std::shared_ptr<Window>> windows();
  static std::shared_ptr<Window> keyWindow();

  // After the screen changed (the status-bar orientation): controllers on
  // the window learn the new traits and size, then the window takes the
  // screen's bounds, its views resizing by their masks, and presented
  // controllers' views take them too.
  void screenDidChange();

  // The device's touches (GestureRecognizer.h has the rules): a touch that
  // begins goes to the view under it (hitTest on the controller presented
  // last over the root, else on the window), whose recognizers and those of
  // its superviews see it first; the touch's later phases go where it began.
  // A touch under no view, and an event of another type, go nowhere.
  void sendEvent(const Event& event);

 protected:
  std::string dumpDetails() const override;

 private:
  void Register();

  struct TouchTarget {
    std::weak_ptr<View> view;
    std::vector<std::shared_ptr<GestureRecognizer>> recognizers;
    // The view was given the touch's beginning; a recognizer cancelled it.
    bool viewBegan = false;
    bool viewCancelled = false;
  };
  void DeliverPhase(TouchPhase phase, const Event& event);

  std::map<std::uint64_t, TouchTarget> touchTargets_;
  double level_ = kNormalLevel;
  std::shared_ptr<ViewController> root_;
  bool registered_ = false;
  unsigned long long order_ = 0;
  int screenNumber_ = 0;
};

// The window stack as text, for tests that fail: each window (by level) with
// its views (class, frame, texts) and the controllers that own them, then
// the controllers presented over its root (alerts with their actions).
std::string DumpWindowStack();

}  // namespace oxplatform
