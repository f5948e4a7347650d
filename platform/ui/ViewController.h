#pragma once
// View controllers: a root view loaded on first use (viewDidLoad once), the
// appearance calls, a navigation item and a tab bar item, presentation of
// other controllers, child controllers, orientations and size classes, and
// segues of the storyboard the controller came from. Controllers are made
// with std::make_shared and belong to the main thread.
//
// - Appearance: a controller appears when it becomes visible (a window's
//   root shown, pushed, selected, presented on a visible controller) and
//   disappears when it stops being visible; each gets viewWillAppear and
//   viewDidAppear (or the disappear pair) once per change, its visible
//   children after it.
// - Presentation: a controller presents at most one other; a second
//   presentation is refused (false, with a platform warning). A child
//   controller presents through its top-most parent. Dismissing a controller
//   that presents removes what it presents and everything above; dismissing a
//   controller that presents nothing removes it from its presenter.
//   Completion blocks run on the next pass of the main queue. A popover (an
//   action sheet, a share sheet) presented on a tablet without an anchor
//   raises, as the platform does.
#include "platform/Application.h"
#include "platform/DeviceProfile.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/View.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace oxplatform {

class NavigationController;
class Storyboard;
class StoryboardSegue;
class TabBarController;

enum class ModalPresentationStyle : int {
  FullScreen = 0,
  PageSheet = 1,
  FormSheet = 2,
  CurrentContext = 3,
  Custom = 4,
  OverFullScreen = 5,
  OverCurrentContext = 6,
  Popover = 7,
};

enum class SizeClass : int { Unspecified = 0, Compact = 1, Regular = 2 };

// From the idiom and the status-bar orientation: a tablet is regular both
// ways; a phone is compact wide and regular high in portrait, compact high in
// landscape, where a phone of 414 points and more is regular wide.
struct TraitCollection {
  UserInterfaceIdiom userInterfaceIdiom = UserInterfaceIdiom::Phone;
  SizeClass horizontalSizeClass = SizeClass::Compact;
  SizeClass verticalSizeClass = SizeClass::Regular;
  bool operator==(const TraitCollection&) const = default;

  static TraitCollection current();
};

// Where a popover points on a tablet: a bar button item, or a rectangle of a
// source view.
class PopoverPresentationController {
 public:
  std::shared_ptr<BarButtonItem> barButtonItem() const { return barButtonItem_; }
  void setBarButtonItem(std::shared_ptr<BarButtonItem> item) { barButtonItem_ = std::move(item); }
  std::shared_ptr<View> sourceView() const { return sourceView_; }
  void setSourceView(std::shared_ptr<View> view) { sourceView_ = std::move(view); }
  Rect sourceRect() const { return sourceRect_; }
  void setSourceRect(Rect rect) { sourceRect_ = rect; }
  bool hasAnchor() const { return barButtonItem_ || sourceView_; }

 private:
  std::shared_ptr<BarButtonItem> barButtonItem_;
  std::shared_ptr<View> sourceView_;
  Rect sourceRect_;
};

class ViewController : public Responder {
 public:
  ViewController();
  // A controller whose view comes from the nib of that name (Nib).
  explicit ViewController(std::string nibName);
  ~ViewController() override;
  ViewController(const ViewController&) = delete;
  ViewController& operator=(const ViewController&) = delete;

  // The root view, loaded on first use: loadView, then viewDidLoad once.
  std::shared_ptr<View> view();
  bool isViewLoaded() const;
  void setView(std::shared_ptr<View> view);
  const std::string& nibName() const;

  // Makes the root view: the nib's view when the controller has a registered
  // nib, else a plain view of the screen's bounds that follows its
  // superview's size.
  virtual void loadView();
  virtual void viewDidLoad() {}
  virtual void viewWillAppear(bool animated) {}
  virtual void viewDidAppear(bool animated) {}
  virtual void viewWillDisappear(bool animated) {}
  virtual void viewDidDisappear(bool animated) {}
  virtual void viewWillLayoutSubviews() {}
  virtual void viewDidLayoutSubviews() {}
  virtual void didReceiveMemoryWarning() {}

  // Shown or not, as windows and containers say; the will/did pair runs for
  // this controller and its visible children when it changes.
  void setAppearance(bool appearing, bool animated);
  bool isAppeared() const;

  PlatformStringRef title() const;
  // Also the navigation item's title.
  void setTitle(PlatformStringRef title);
  std::shared_ptr<NavigationItem> navigationItem();
  std::shared_ptr<TabBarItem> tabBarItem();
  void setTabBarItem(std::shared_ptr<TabBarItem> item);

  bool presentViewController(const std::shared_ptr<ViewController>& controller, bool animated,
                             std::function<void()> completion = {});
  void dismissViewControllerAnimated(bool animated, std::function<void()> completion = {});
  std::shared_ptr<ViewController> presentedViewController() const;
  std::shared_ptr<ViewController> presentingViewController() const;
  ModalPresentationStyle modalPresentationStyle() const;
  void setModalPresentationStyle(ModalPresentationStyle style);
  // Where the controller points when presented as a popover; null unless it
  // is presented so (popover style) and the system has popovers.
  PopoverPresentationController* popoverPresentationController();

  void addChildViewController(const std::shared_ptr<ViewController>& child);
  void removeFromParentViewController();
  virtual void willMoveToParentViewController(ViewController* parent) {}
  virtual void didMoveToParentViewController(ViewController* parent) {}
  const std::vector<std::shared_ptr<ViewController>>& childViewControllers() const;
  // Replaces the view of one child by another's in this controller's view
  // (where the first one's stood): the new view is added, the animations run
  // (their duration recorded), the old view leaves its superview, and the
  // completion runs with true on a later pass of the main queue. Both must be
  // children of this controller (else it raises an invalid argument).
  void transitionFromViewController(const std::shared_ptr<ViewController>& from,
                                    const std::shared_ptr<ViewController>& to, double duration, unsigned options,
                                    const std::function<void()>& animations,
                                    std::function<void(bool finished)> completion);
  std::shared_ptr<ViewController> parentViewController() const;
  // The nearest navigation (tab bar) controller among the parents.
  std::shared_ptr<NavigationController> navigationController() const;
  std::shared_ptr<TabBarController> tabBarController() const;

  virtual bool shouldAutorotate() const { return true; }
  // The base: all four on a tablet (30), all but upside down on a phone (26).
  virtual unsigned supportedInterfaceOrientations() const;
  virtual int preferredStatusBarStyle() const { return 0; }
  InterfaceOrientation interfaceOrientation() const;
  TraitCollection traitCollection() const;
  // Before the traits change (a rotation), for every controller on screen.
  virtual void willTransitionToTraitCollection(const TraitCollection& collection) {}
  virtual void viewWillTransitionToSize(Size size) {}

  // The storyboard the controller was made from (null when none) and its
  // identifier there.
  std::shared_ptr<Storyboard> storyboard() const;
  const std::string& storyboardIdentifier() const;
  // Runs the segue of the controller's storyboard scene: makes the
  // destination, prepareForSegue, then shows it (pushed in a navigation
  // controller, else presented) or presents it; a custom segue's class is
  // made and prepared and runs its own perform. False when the storyboard has
  // no such segue from this scene: nothing happens.
  bool performSegueWithIdentifier(const std::string& identifier, const void* sender);
  virtual void prepareForSegue(StoryboardSegue& segue, const void* sender) {}
  // Where an embed segue puts its destination's view; the base: the root view.
  virtual std::shared_ptr<View> containerViewForEmbedSegue(const std::string& identifier) { return view_; }

  std::shared_ptr<Responder> nextResponder() const override;

 protected:
  // The children that are on screen with this controller; the base: all.
  virtual std::vector<std::shared_ptr<ViewController>> visibleChildViewControllers() const;
  // Sets the view's owner to this controller without loading anything.
  void AdoptView(const std::shared_ptr<View>& view);

 private:
  friend class Storyboard;
  friend class Window;
  std::shared_ptr<ViewController> PresentationRoot();
  std::shared_ptr<const ViewController> PresentationRoot() const;
  void DismissPresented(bool animated);
  void PerformEmbedSegues();
  void CollectAppearance(bool appearing, std::vector<std::shared_ptr<ViewController>>& out);

  std::shared_ptr<View> view_;
  bool viewDidLoadCalled_ = false;
  std::string nibName_;
  PlatformStringRef title_;
  std::shared_ptr<NavigationItem> navigationItem_;
  std::shared_ptr<TabBarItem> tabBarItem_;
  std::shared_ptr<ViewController> presented_;
  std::weak_ptr<ViewController> presenting_;
  std::weak_ptr<ViewController> parent_;
  std::vector<std::shared_ptr<ViewController>> children_;
  ModalPresentationStyle modalPresentationStyle_ = ModalPresentationStyle::FullScreen;
  std::unique_ptr<PopoverPresentationController> popover_;
  std::shared_ptr<Storyboard> storyboard_;
  std::string storyboardIdentifier_;
  bool appeared_ = false;
};

}  // namespace oxplatform
