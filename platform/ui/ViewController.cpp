/*
 * Runs a controller's life on the main thread: its root view is loaded on first use, it is told
 * when it appears and disappears, and it is linked to others by containment and by presentation.
 * Parents own children and presenters own what they present, while the links back are weak, so
 * these links form no ownership cycle. Presentation state is kept on the topmost parent, and calls
 * made on a child are forwarded there. Appearance changes spread from a controller through its
 * visible children and its presented controller. Storyboard segues use the same paths: they embed
 * children, push or present.
 */
#include "platform/ui/ViewController.h"

#include "platform/MainQueue.h"
#include "platform/PlatformException.h"
#include "platform/Screen.h"
#include "platform/ui/MainThreadOnly.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/UiChanges.h"
#include "platform/ui/TabBarController.h"

#include <algorithm>

namespace oxplatform {

// Size classes follow from idiom and orientation. A tablet is regular on both axes whichever way
// it is held. Other devices in landscape are compact in height, and the profile's width decides
// the rest: 414 gives a regular width, 413 a compact one. In portrait they are compact in width
// and regular in height.
TraitCollection TraitCollection::current() {
  const DeviceProfile profile = GetDeviceProfile();
  TraitCollection traits;
  traits.userInterfaceIdiom = profile.idiom;
  if (profile.idiom == UserInterfaceIdiom::Pad) {
    traits.horizontalSizeClass = SizeClass::Regular;
    traits.verticalSizeClass = SizeClass::Regular;
  } else if (IsLandscape(Application::Shared().statusBarOrientation())) {
    traits.horizontalSizeClass = profile.screen.width >= 414 ? SizeClass::Regular : SizeClass::Compact;
    traits.verticalSizeClass = SizeClass::Compact;
  } else {
    traits.horizontalSizeClass = SizeClass::Compact;
    traits.verticalSizeClass = SizeClass::Regular;
  }
  return traits;
}

ViewController::ViewController() { OX_MAIN_THREAD_ONLY(); }

ViewController::ViewController(std::string nibName) : nibName_(std::move(nibName)) { OX_MAIN_THREAD_ONLY(); }

ViewController::~ViewController() { OX_MAIN_THREAD_DESTRUCTION(); }

// Loads on first access, so the controller must already be owned by a shared_ptr (SharedAs needs
// it); a call from a constructor would throw.
std::shared_ptr<View> ViewController::view() {
  OX_MAIN_THREAD_ONLY();
  if (!view_) {
    const std::shared_ptr<ViewController> keep = SharedAs<ViewController>();
    loadView();
    // An overridden loadView may leave no view; the plain one makes sure there is a root before
    // the segues and viewDidLoad run.
    if (!view_) {
      auto plain = std::make_shared<View>(Screen::mainScreen().bounds());
      plain->setAutoresizingMask(AutoresizingMask::kFlexibleWidth | AutoresizingMask::kFlexibleHeight);
      AdoptView(plain);
    }
    // The flag is set before the callbacks, so a call to view() from inside them returns the view
    // instead of starting again. It also keeps viewDidLoad to one run when the view is set to null
    // and loaded anew. Embedded children are in place by the time viewDidLoad runs.
    if (!viewDidLoadCalled_) {
      viewDidLoadCalled_ = true;
      PerformEmbedSegues();
      viewDidLoad();
    }
  }
  return view_;
}

bool ViewController::isViewLoaded() const {
  OX_MAIN_THREAD_ONLY();
  return view_ != nullptr;
}

void ViewController::setView(std::shared_ptr<View> view) {
  OX_MAIN_THREAD_ONLY();
  AdoptView(view);
}

// The old view's link back is cleared only if it still names this controller, since another
// controller may have adopted that view meanwhile. The link is weak, so a view doesn't keep its
// controller alive.
void ViewController::AdoptView(const std::shared_ptr<View>& view) {
  if (view_ && view_->owningController_.lock().get() == this) view_->owningController_.reset();
  view_ = view;
  if (view_) view_->owningController_ = SharedAs<ViewController>();
}

const std::string& ViewController::nibName() const {
  OX_MAIN_THREAD_ONLY();
  return nibName_;
}

// Tries the nib first. With no nib name, or when the nib gives no view, the root is an empty view
// of the screen's size that resizes with its superview.
void ViewController::loadView() {
  OX_MAIN_THREAD_ONLY();
  if (!nibName_.empty()) {
    if (auto view = Nib::load(nibName_, *this)) {
      AdoptView(view);
      return;
    }
  }
  auto plain = std::make_shared<View>(Screen::mainScreen().bounds());
  plain->setAutoresizingMask(AutoresizingMask::kFlexibleWidth | AutoresizingMask::kFlexibleHeight);
  AdoptView(plain);
}

// Gathers, parent before children before presented, the controllers whose state differs from the
// wanted one. Those already in that state are left out, so they get no second callback, but the
// walk still goes on below them.
void ViewController::CollectAppearance(bool appearing, std::vector<std::shared_ptr<ViewController>>& out) {
  if (appeared_ != appearing) out.push_back(SharedAs<ViewController>());
  for (const auto& child : visibleChildViewControllers()) child->CollectAppearance(appearing, out);
  if (presented_) presented_->CollectAppearance(appearing, out);
}

// Works in two passes over a list fixed before any callback runs: each controller gets its "will"
// call before the first gets its "did" call. The list holds references, so a callback that drops a
// controller doesn't destroy it halfway through.
void ViewController::setAppearance(bool appearing, bool animated) {
  OX_MAIN_THREAD_ONLY();
  NoteUiChange();
  std::vector<std::shared_ptr<ViewController>> changing;
  CollectAppearance(appearing, changing);
  for (const auto& controller : changing) {
    if (appearing) {
      // Makes sure the view is loaded, and viewDidLoad has run, before viewWillAppear.
      controller->view();
      controller->viewWillAppear(animated);
    } else {
      controller->viewWillDisappear(animated);
    }
  }
  for (const auto& controller : changing) {
    // Changes only in the second pass, so isAppeared still gives the old state during the "will"
    // callbacks.
    controller->appeared_ = appearing;
    if (appearing) {
      controller->viewDidAppear(animated);
    } else {
      controller->viewDidDisappear(animated);
    }
  }
}

bool ViewController::isAppeared() const {
  OX_MAIN_THREAD_ONLY();
  return appeared_;
}

PlatformStringRef ViewController::title() const {
  OX_MAIN_THREAD_ONLY();
  return title_;
}

void ViewController::setTitle(PlatformStringRef title) {
  OX_MAIN_THREAD_ONLY();
  NoteUiChange();
  title_ = title;
  // navigationItem() makes the item when there is none yet. A tab bar item that already exists
  // keeps the title it has.
  navigationItem()->setTitle(std::move(title));
}

std::shared_ptr<NavigationItem> ViewController::navigationItem() {
  OX_MAIN_THREAD_ONLY();
  if (!navigationItem_) {
    navigationItem_ = std::make_shared<NavigationItem>();
    navigationItem_->setTitle(title_);
  }
  return navigationItem_;
}

// Made on first request from the title at that moment; a later setTitle doesn't reach it.
std::shared_ptr<TabBarItem> ViewController::tabBarItem() {
  OX_MAIN_THREAD_ONLY();
  if (!tabBarItem_) tabBarItem_ = std::make_shared<TabBarItem>(title_, nullptr, 0);
  return tabBarItem_;
}

void ViewController::setTabBarItem(std::shared_ptr<TabBarItem> item) {
  OX_MAIN_THREAD_ONLY();
  tabBarItem_ = std::move(item);
  // The cast gives null without a parent or with one of another kind, and then there is no bar to
  // refresh.
  if (auto tabs = std::dynamic_pointer_cast<TabBarController>(parent_.lock())) tabs->RefreshTabBar();
}

// Climbs the parent links to the outermost container, which is the controller itself when it has
// no parent. presented_ and presenting_ are read and set there.
std::shared_ptr<ViewController> ViewController::PresentationRoot() {
  std::shared_ptr<ViewController> at = SharedAs<ViewController>();
  while (auto parent = at->parent_.lock()) at = parent;
  return at;
}

std::shared_ptr<const ViewController> ViewController::PresentationRoot() const {
  std::shared_ptr<const ViewController> at = SharedAs<ViewController>();
  while (auto parent = at->parent_.lock()) at = parent;
  return at;
}

// Returns false, without running the completion, when the presentation is refused. The checks come
// before the first link is set, so a refusal or an exception leaves both controllers' links as
// they were.
bool ViewController::presentViewController(const std::shared_ptr<ViewController>& controller, bool animated,
                                           std::function<void()> completion) {
  OX_MAIN_THREAD_ONLY();
  if (!controller) return false;
  const auto root = PresentationRoot();
  if (root.get() != this) return root->presentViewController(controller, animated, std::move(completion));
  if (presented_) {
    ReportPlatformWarning("Attempt to present " + controller->className() + " on " + className() +
                          ", which already presents " + presented_->className() + ": refused");
    return false;
  }
  // A controller can be in one place only: not presenting itself, not already presented, and not a
  // child of a container.
  if (controller.get() == this || !controller->presenting_.expired() || !controller->parent_.expired()) {
    ReportPlatformWarning("Attempt to present " + controller->className() +
                          ", which is already shown elsewhere: refused");
    return false;
  }
  // On a tablet a popover needs an anchor. The controller object is also null when the device
  // profile has no popover support, and that throws here too.
  if (controller->modalPresentationStyle_ == ModalPresentationStyle::Popover &&
      GetDeviceProfile().idiom == UserInterfaceIdiom::Pad) {
    const PopoverPresentationController* popover = controller->popoverPresentationController();
    if (!popover || !popover->hasAnchor()) {
      throw PlatformException(kGenericException, controller->className() +
                                                     " is presented as a popover on a tablet without a source view "
                                                     "or bar button item to point at");
    }
  }
  presented_ = controller;
  controller->presenting_ = SharedAs<ViewController>();
  controller->view()->setFrame(Screen::mainScreen().bounds());
  // If the presenter isn't showing yet, the callbacks wait: when it appears, CollectAppearance
  // reaches the new controller through presented_.
  if (appeared_) controller->setAppearance(true, animated);
  // Posted, so it runs on a later turn of the main queue and not inside this call.
  if (completion) PostToMainQueue(std::move(completion));
  return true;
}

// Takes down everything stacked above this controller, topmost first. If A presents B and B
// presents C, the chain on A is B, C: C disappears, then B. The walk from B meets C again, but its
// flag is already false, so it isn't told twice.
void ViewController::DismissPresented(bool animated) {
  NoteUiChange();
  std::vector<std::shared_ptr<ViewController>> chain;
  for (auto at = presented_; at; at = at->presented_) chain.push_back(at);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) (*it)->setAppearance(false, animated);
  for (const auto& controller : chain) {
    controller->presenting_.reset();
    controller->presented_.reset();
  }
  presented_.reset();
  // `chain` lets the controllers go here, after every link is cut.
}

// A controller that presents something dismisses that; otherwise it asks its presenter to dismiss
// it. With A presenting B and B presenting C, a call on A removes B and C, while a call on B or on
// C removes C alone. With nothing to dismiss the completion doesn't run.
void ViewController::dismissViewControllerAnimated(bool animated, std::function<void()> completion) {
  OX_MAIN_THREAD_ONLY();
  const auto root = PresentationRoot();
  if (root.get() != this) return root->dismissViewControllerAnimated(animated, std::move(completion));
  // Dismissal may drop the last other reference to this controller, so it is held until the call
  // ends.
  const std::shared_ptr<ViewController> keep = SharedAs<ViewController>();
  const std::shared_ptr<ViewController> presenter = presented_ ? keep : presenting_.lock();
  if (!presenter) return;  // nothing to dismiss
  presenter->DismissPresented(animated);
  if (completion) PostToMainQueue(std::move(completion));
}

std::shared_ptr<ViewController> ViewController::presentedViewController() const {
  OX_MAIN_THREAD_ONLY();
  return PresentationRoot()->presented_;
}

std::shared_ptr<ViewController> ViewController::presentingViewController() const {
  OX_MAIN_THREAD_ONLY();
  return PresentationRoot()->presenting_.lock();
}

ModalPresentationStyle ViewController::modalPresentationStyle() const {
  OX_MAIN_THREAD_ONLY();
  return modalPresentationStyle_;
}

void ViewController::setModalPresentationStyle(ModalPresentationStyle style) {
  OX_MAIN_THREAD_ONLY();
  modalPresentationStyle_ = style;
}

// Null unless the style is Popover and the device supports popovers. The object is made once and
// stays owned by this controller, so callers must not delete it or use it after the controller is
// gone.
PopoverPresentationController* ViewController::popoverPresentationController() {
  OX_MAIN_THREAD_ONLY();
  if (modalPresentationStyle_ != ModalPresentationStyle::Popover || !GetDeviceProfile().popoverPresentation) {
    return nullptr;
  }
  if (!popover_) popover_ = std::make_unique<PopoverPresentationController>();
  return popover_.get();
}

// Links the controllers only; placing the child's view and calling didMoveToParentViewController
// are left to the caller, as PerformEmbedSegues does. Null, the controller itself and a present
// child are ignored.
void ViewController::addChildViewController(const std::shared_ptr<ViewController>& child) {
  OX_MAIN_THREAD_ONLY();
  if (!child || child.get() == this) return;
  if (child->parent_.lock().get() == this) return;
  // Leaving the old parent first keeps a child in one children_ list at a time; the child is told
  // of that move with a null parent.
  child->removeFromParentViewController();
  child->willMoveToParentViewController(this);
  children_.push_back(child);
  child->parent_ = SharedAs<ViewController>();
}

void ViewController::removeFromParentViewController() {
  OX_MAIN_THREAD_ONLY();
  const auto parent = parent_.lock();
  if (!parent) return;
  // The parent's list may hold the last reference, and the erase below would then destroy this
  // controller before didMoveToParentViewController is called.
  const std::shared_ptr<ViewController> keep = SharedAs<ViewController>();
  auto& siblings = parent->children_;
  siblings.erase(std::remove(siblings.begin(), siblings.end(), keep), siblings.end());
  parent_.reset();
  didMoveToParentViewController(nullptr);
}

// Swaps the views of two children and leaves the parent and child links alone. Throws before
// touching a view if either is null or not a child of this controller.
void ViewController::transitionFromViewController(const std::shared_ptr<ViewController>& from,
                                                  const std::shared_ptr<ViewController>& to, double duration,
                                                  unsigned options, const std::function<void()>& animations,
                                                  std::function<void(bool finished)> completion) {
  OX_MAIN_THREAD_ONLY();
  const auto isChild = [this](const std::shared_ptr<ViewController>& c) {
    return c && c->parent_.lock().get() == this;
  };
  if (!isChild(from) || !isChild(to)) {
    throw PlatformException(kInvalidArgumentException,
                            "transitionFromViewController: both controllers must be children of the receiver");
  }
  const std::shared_ptr<View> oldView = from->view();
  const std::shared_ptr<View> newView = to->view();
  std::shared_ptr<View> container = oldView->superview();
  if (!container) container = view();
  if (newView != oldView) {
    const auto& siblings = container->subviews();
    const auto at = std::find(siblings.begin(), siblings.end(), oldView);
    if (at != siblings.end()) {
      // Puts the new view directly in front of the old one, so it takes over its place in the
      // order. With the old view at index 2, a view new to the container goes in at 3 and moves to
      // 2 once the old one is removed.
      container->insertSubviewAtIndex(newView, static_cast<size_t>(at - siblings.begin()) + 1);
    } else {
      container->addSubview(newView);
    }
  }
  View::animateWithDuration(duration, 0, options, animations ? animations : [] {}, {});
  // Animations apply their changes at once, so the old view can go right after them; it had to
  // stay until then for the block to work on both views.
  if (newView != oldView) oldView->removeFromSuperview();
  PostToMainQueue([completion = std::move(completion)] {
    if (completion) completion(true);
  });
}

const std::vector<std::shared_ptr<ViewController>>& ViewController::childViewControllers() const {
  OX_MAIN_THREAD_ONLY();
  return children_;
}

std::shared_ptr<ViewController> ViewController::parentViewController() const {
  OX_MAIN_THREAD_ONLY();
  return parent_.lock();
}

// The search starts at the parent, so a navigation controller doesn't find itself, and the nearest
// one wins when they are nested.
std::shared_ptr<NavigationController> ViewController::navigationController() const {
  OX_MAIN_THREAD_ONLY();
  for (auto at = parent_.lock(); at; at = at->parent_.lock()) {
    if (auto navigation = std::dynamic_pointer_cast<NavigationController>(at)) return navigation;
  }
  return nullptr;
}

std::shared_ptr<TabBarController> ViewController::tabBarController() const {
  OX_MAIN_THREAD_ONLY();
  for (auto at = parent_.lock(); at; at = at->parent_.lock()) {
    if (auto tabs = std::dynamic_pointer_cast<TabBarController>(at)) return tabs;
  }
  return nullptr;
}

unsigned ViewController::supportedInterfaceOrientations() const {
  OX_MAIN_THREAD_ONLY();
  return GetDeviceProfile().idiom == UserInterfaceIdiom::Pad ? InterfaceOrientationMask::kAll
                                                             : InterfaceOrientationMask::kAllButUpsideDown;
}

InterfaceOrientation ViewController::interfaceOrientation() const {
  OX_MAIN_THREAD_ONLY();
  return Application::Shared().statusBarOrientation();
}

TraitCollection ViewController::traitCollection() const {
  OX_MAIN_THREAD_ONLY();
  return TraitCollection::current();
}

std::shared_ptr<Storyboard> ViewController::storyboard() const {
  OX_MAIN_THREAD_ONLY();
  return storyboard_;
}

const std::string& ViewController::storyboardIdentifier() const {
  OX_MAIN_THREAD_ONLY();
  return storyboardIdentifier_;
}

// False when there is no storyboard, no such segue, no destination, or the segue is an embed one,
// which runs only as the view loads. prepareForSegue comes before the destination is pushed or
// presented, so it can still be set up there.
bool ViewController::performSegueWithIdentifier(const std::string& identifier, const void* sender) {
  OX_MAIN_THREAD_ONLY();
  if (!storyboard_) return false;
  const Storyboard::Segue* segue = storyboard_->FindSegue(storyboardIdentifier_, identifier);
  if (!segue) return false;
  const SegueKind kind = segue->kind;
  if (kind == SegueKind::Embed) return false;
  const StoryboardSegue::Factory segueClass = segue->segueClass;
  const std::shared_ptr<ViewController> destination =
      storyboard_->instantiateViewControllerWithIdentifier(segue->destination);
  if (!destination) return false;
  const std::shared_ptr<ViewController> self = SharedAs<ViewController>();
  if (kind == SegueKind::Storyboard) {
    const std::shared_ptr<StoryboardSegue> custom = segueClass ? segueClass(identifier, self, destination) : nullptr;
    if (!custom) return false;
    prepareForSegue(*custom, sender);
    custom->perform();
    return true;
  }
  StoryboardSegue performed(identifier, self, destination);
  prepareForSegue(performed, sender);
  if (kind == SegueKind::Show) {
    // Checked apart because navigationController() looks only at ancestors. A Show segue that
    // finds no navigation controller either way falls through to a presentation.
    if (const auto navigation = std::dynamic_pointer_cast<NavigationController>(self)) {
      navigation->pushViewController(destination, true);
      return true;
    }
    if (const auto navigation = navigationController()) {
      navigation->pushViewController(destination, true);
      return true;
    }
  }
  return presentViewController(destination, true);
}

// Called by view() once the root view is set, so the container lookup can use it. Without a
// container the destination still becomes a child, but its view isn't placed.
void ViewController::PerformEmbedSegues() {
  if (!storyboard_) return;
  const std::shared_ptr<Storyboard> storyboard = storyboard_;
  const std::shared_ptr<ViewController> self = SharedAs<ViewController>();
  for (const std::string& identifier : storyboard->EmbedSegues(storyboardIdentifier_)) {
    const Storyboard::Segue* segue = storyboard->FindSegue(storyboardIdentifier_, identifier);
    if (!segue) continue;
    const std::shared_ptr<ViewController> destination =
        storyboard->instantiateViewControllerWithIdentifier(segue->destination);
    if (!destination) continue;
    StoryboardSegue embedded(identifier, self, destination);
    prepareForSegue(embedded, nullptr);
    const std::shared_ptr<View> container = containerViewForEmbedSegue(identifier);
    addChildViewController(destination);
    if (container) {
      const std::shared_ptr<View> child = destination->view();
      // Uses the container's bounds, as the child lies in its coordinates: a container with frame
      // (20, 50, 300, 200) and an unmoved bounds origin gives the child (0, 0, 300, 200). The mask
      // then makes it follow the container's size.
      child->setFrame(container->bounds());
      child->setAutoresizingMask(AutoresizingMask::kFlexibleWidth | AutoresizingMask::kFlexibleHeight);
      container->addSubview(child);
    }
    destination->didMoveToParentViewController(this);
  }
}

// Reads view_ directly, so asking doesn't load the view. An unhandled touch goes on to the root
// view's superview, then to the parent, then to the presenter; null ends the chain.
std::shared_ptr<Responder> ViewController::nextResponder() const {
  OX_MAIN_THREAD_ONLY();
  if (view_) {
    if (auto super = view_->superview()) return super;
  }
  if (auto parent = parent_.lock()) return parent;
  return presenting_.lock();
}

// Here every child counts as visible. CollectAppearance walks this list, so it decides which
// children get appearance callbacks along with their parent.
std::vector<std::shared_ptr<ViewController>> ViewController::visibleChildViewControllers() const {
  return children_;
}

}  // namespace oxplatform
