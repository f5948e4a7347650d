/*
 * Keeps the state of bar buttons, navigation items and tab bar items, and plays a user's tap on a
 * bar button. The items are mostly plain stores that a bar can read; the setters here replace a
 * value and tell no one. A tap goes to the control used as custom view, if there is one, and
 * otherwise to the item's own action. A navigation item keeps its right buttons in one list, and
 * the single right button is just the front of that list.
 */
#include "platform/ui/BarButtonItem.h"

#include "platform/ui/Control.h"
#include "platform/ui/MainThreadOnly.h"

namespace oxplatform {

BarButtonItem::BarButtonItem() { OX_MAIN_THREAD_ONLY(); }

BarButtonItem::~BarButtonItem() { OX_MAIN_THREAD_DESTRUCTION(); }

// Like the other factories, sets only what it is given; the rest keeps the defaults from the
// class. Each returns a shared_ptr, which tap needs in order to hold the item.
std::shared_ptr<BarButtonItem> BarButtonItem::itemWithTitle(PlatformStringRef title, BarButtonItemStyle style) {
  auto item = std::make_shared<BarButtonItem>();
  item->title_ = std::move(title);
  item->style_ = style;
  return item;
}

std::shared_ptr<BarButtonItem> BarButtonItem::itemWithImage(ImageRef image, BarButtonItemStyle style) {
  auto item = std::make_shared<BarButtonItem>();
  item->image_ = std::move(image);
  item->style_ = style;
  return item;
}

std::shared_ptr<BarButtonItem> BarButtonItem::itemWithSystemItem(BarButtonSystemItem systemItem) {
  auto item = std::make_shared<BarButtonItem>();
  item->systemItem_ = systemItem;
  return item;
}

// The style stays Plain and there is no action yet. When the view is a control, taps go to that
// control, so an action set on the item itself is not run by tap.
std::shared_ptr<BarButtonItem> BarButtonItem::itemWithCustomView(std::shared_ptr<View> view) {
  auto item = std::make_shared<BarButtonItem>();
  item->customView_ = std::move(view);
  return item;
}

PlatformStringRef BarButtonItem::title() const {
  OX_MAIN_THREAD_ONLY();
  return title_;
}

void BarButtonItem::setTitle(PlatformStringRef title) {
  OX_MAIN_THREAD_ONLY();
  title_ = std::move(title);
}

BarButtonItemStyle BarButtonItem::style() const {
  OX_MAIN_THREAD_ONLY();
  return style_;
}

void BarButtonItem::setStyle(BarButtonItemStyle style) {
  OX_MAIN_THREAD_ONLY();
  style_ = style;
}

ImageRef BarButtonItem::image() const {
  OX_MAIN_THREAD_ONLY();
  return image_;
}

void BarButtonItem::setImage(ImageRef image) {
  OX_MAIN_THREAD_ONLY();
  image_ = std::move(image);
}

std::optional<BarButtonSystemItem> BarButtonItem::systemItem() const {
  OX_MAIN_THREAD_ONLY();
  return systemItem_;
}

std::shared_ptr<View> BarButtonItem::customView() const {
  OX_MAIN_THREAD_ONLY();
  return customView_;
}

// Null takes the custom view away, after which tap uses the item's own action again.
void BarButtonItem::setCustomView(std::shared_ptr<View> view) {
  OX_MAIN_THREAD_ONLY();
  customView_ = std::move(view);
}

ColorRef BarButtonItem::tintColor() const {
  OX_MAIN_THREAD_ONLY();
  return tintColor_;
}

void BarButtonItem::setTintColor(ColorRef color) {
  OX_MAIN_THREAD_ONLY();
  tintColor_ = std::move(color);
}

int BarButtonItem::tag() const {
  OX_MAIN_THREAD_ONLY();
  return tag_;
}

void BarButtonItem::setTag(int tag) {
  OX_MAIN_THREAD_ONLY();
  tag_ = tag;
}

bool BarButtonItem::isEnabled() const {
  OX_MAIN_THREAD_ONLY();
  return enabled_;
}

void BarButtonItem::setEnabled(bool enabled) {
  OX_MAIN_THREAD_ONLY();
  enabled_ = enabled;
}

double BarButtonItem::width() const {
  OX_MAIN_THREAD_ONLY();
  return width_;
}

void BarButtonItem::setWidth(double width) {
  OX_MAIN_THREAD_ONLY();
  width_ = width;
}

void BarButtonItem::SetTargetAction(TargetAction<BarButtonItem> action) {
  OX_MAIN_THREAD_ONLY();
  // Replaces the whole target and action pair, so an item has at most one action, unlike a
  // Control, which keeps a list.
  action_.emplace(std::move(action));
}

// The block takes the same slot as a target's action: setting one drops the other.
void BarButtonItem::setAction(std::function<void(BarButtonItem&)> block) {
  SetTargetAction(TargetAction<BarButtonItem>(std::move(block)));
}

const void* BarButtonItem::target() const {
  OX_MAIN_THREAD_ONLY();
  return action_ ? action_->target() : nullptr;
}

bool BarButtonItem::hasAction() const {
  OX_MAIN_THREAD_ONLY();
  // An action whose target has gone still sits in action_ but does not count here.
  return action_ && !action_->isTargetGone();
}

// The result tells whether something took the tap: the control's own answer for a control as
// custom view, else that of the action.
bool BarButtonItem::tap() {
  OX_MAIN_THREAD_ONLY();
  if (!enabled_) return false;
  // The action may drop the bar's reference to this item. shared_from_this throws
  // std::bad_weak_ptr when no shared_ptr owns the item, so one built on the stack cannot be tapped
  // while enabled.
  const std::shared_ptr<BarButtonItem> keep = shared_from_this();
  // The control also checks its own state, so an enabled item with a disabled control gives false.
  // A null custom view, or one that is no Control, fails the cast and falls through to the item's
  // action.
  if (auto control = std::dynamic_pointer_cast<Control>(customView_)) return control->tap();
  if (!action_) return false;
  const TargetAction<BarButtonItem> action = *action_;  // the action may replace it
  return action.invoke(*this);
}

// Adds only the parts that differ from a fresh item: an item titled Edit with the style Done,
// disabled, gives BarButtonItem title="Edit" style=2 disabled. Tint, tag, width and action are not
// shown.
std::string BarButtonItem::describeForDump() const {
  OX_MAIN_THREAD_ONLY();
  std::string line = "BarButtonItem";
  if (title_) line += " title=\"" + title_->ToUtf8() + "\"";
  if (systemItem_) line += " system=" + std::to_string(static_cast<int>(*systemItem_));
  if (image_) line += " image=\"" + image_->name() + "\"";
  if (customView_) {
    // The view describes itself, so its text is nested in this line.
    line += " custom=" + customView_->describeForDump();
  }
  if (style_ != BarButtonItemStyle::Plain) line += " style=" + std::to_string(static_cast<int>(style_));
  if (!enabled_) line += " disabled";
  return line;
}

NavigationItem::NavigationItem() { OX_MAIN_THREAD_ONLY(); }

NavigationItem::~NavigationItem() { OX_MAIN_THREAD_DESTRUCTION(); }

PlatformStringRef NavigationItem::title() const {
  OX_MAIN_THREAD_ONLY();
  return title_;
}

void NavigationItem::setTitle(PlatformStringRef title) {
  OX_MAIN_THREAD_ONLY();
  title_ = std::move(title);
}

std::shared_ptr<View> NavigationItem::titleView() const {
  OX_MAIN_THREAD_ONLY();
  return titleView_;
}

void NavigationItem::setTitleView(std::shared_ptr<View> view) {
  OX_MAIN_THREAD_ONLY();
  titleView_ = std::move(view);
}

std::shared_ptr<BarButtonItem> NavigationItem::leftBarButtonItem() const {
  OX_MAIN_THREAD_ONLY();
  return left_;
}

// The animated flag is ignored here and in the other setters that take one; the change takes hold
// at once.
void NavigationItem::setLeftBarButtonItem(std::shared_ptr<BarButtonItem> item, bool) {
  OX_MAIN_THREAD_ONLY();
  left_ = std::move(item);
}

std::shared_ptr<BarButtonItem> NavigationItem::rightBarButtonItem() const {
  OX_MAIN_THREAD_ONLY();
  return right_.empty() ? nullptr : right_.front();
}

void NavigationItem::setRightBarButtonItem(std::shared_ptr<BarButtonItem> item, bool) {
  OX_MAIN_THREAD_ONLY();
  // Drops all the right items, not just the first: with three set, setting one leaves one, and
  // null leaves none.
  right_.clear();
  if (item) right_.push_back(std::move(item));
}

// Refers to the live list, so a caller that sets right items while looping over it invalidates its
// iterators.
const std::vector<std::shared_ptr<BarButtonItem>>& NavigationItem::rightBarButtonItems() const {
  OX_MAIN_THREAD_ONLY();
  return right_;
}

void NavigationItem::setRightBarButtonItems(std::vector<std::shared_ptr<BarButtonItem>> items, bool) {
  OX_MAIN_THREAD_ONLY();
  // Nulls are dropped and the rest keep their order, so {null, A, B} is stored as {A, B} and the
  // front that rightBarButtonItem returns is null only for an empty list.
  std::erase(items, nullptr);
  right_ = std::move(items);
}

std::shared_ptr<BarButtonItem> NavigationItem::backBarButtonItem() const {
  OX_MAIN_THREAD_ONLY();
  return back_;
}

void NavigationItem::setBackBarButtonItem(std::shared_ptr<BarButtonItem> item) {
  OX_MAIN_THREAD_ONLY();
  back_ = std::move(item);
}

bool NavigationItem::hidesBackButton() const {
  OX_MAIN_THREAD_ONLY();
  return hidesBackButton_;
}

void NavigationItem::setHidesBackButton(bool hides, bool) {
  OX_MAIN_THREAD_ONLY();
  hidesBackButton_ = hides;
}

// The selected image starts out empty and is not filled from image. The tag is fixed here, as
// there is no setter for it.
TabBarItem::TabBarItem(PlatformStringRef title, ImageRef image, int tag)
    : title_(std::move(title)), image_(std::move(image)), tag_(tag) {
  OX_MAIN_THREAD_ONLY();
}

TabBarItem::~TabBarItem() { OX_MAIN_THREAD_DESTRUCTION(); }

PlatformStringRef TabBarItem::title() const {
  OX_MAIN_THREAD_ONLY();
  return title_;
}

void TabBarItem::setTitle(PlatformStringRef title) {
  OX_MAIN_THREAD_ONLY();
  title_ = std::move(title);
}

ImageRef TabBarItem::image() const {
  OX_MAIN_THREAD_ONLY();
  return image_;
}

void TabBarItem::setImage(ImageRef image) {
  OX_MAIN_THREAD_ONLY();
  image_ = std::move(image);
}

ImageRef TabBarItem::selectedImage() const {
  OX_MAIN_THREAD_ONLY();
  return selectedImage_;
}

void TabBarItem::setSelectedImage(ImageRef image) {
  OX_MAIN_THREAD_ONLY();
  selectedImage_ = std::move(image);
}

int TabBarItem::tag() const {
  OX_MAIN_THREAD_ONLY();
  return tag_;
}

}  // namespace oxplatform
