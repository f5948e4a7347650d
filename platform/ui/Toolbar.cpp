/*
 * Draws and lays out three kinds of bar. Toolbar works out a frame for each item in itemFrames,
 * and its layout puts the items' custom views there. NavigationBar treats its items as a stack
 * whose last one is on top: the title and the back button follow from the last two. TabBar divides
 * its width equally and tells the selected tab by object identity. The bars only hold and show
 * their items; going back is left to an action given from outside.
 */
#include "platform/ui/Toolbar.h"

#include "platform/ui/MainThreadOnly.h"

#include <algorithm>

namespace oxplatform {
namespace {

// One flag for the whole process, not for each bar. It has no lock, as both of its accessors
// insist on the main thread. setBarTintColor does not look at it, so callers have to ask
// supportsBarTintColor themselves.
bool g_barTintColorSupported = true;

bool IsFlexibleSpace(const BarButtonItem& item) {
  return item.systemItem() == BarButtonSystemItem::FlexibleSpace;
}

// The first rule that fits wins: the custom view's width, a set width above 0, 44 for an image or
// system item, else the title at 17 points plus 16. A title 40 wide gives 56. Flexible spaces are
// sorted out by the caller.
double ItemWidth(const BarButtonItem& item) {
  if (item.customView()) return item.customView()->frame().width;
  if (item.width() > 0) return item.width();
  if (item.image() || item.systemItem()) return 44;
  return Font::systemFontOfSize(17)->sizeOfText(item.title()).width + 16;
}

}  // namespace

// Toolbar

Toolbar::Toolbar(Rect frame) : View(frame) {}

const std::vector<std::shared_ptr<BarButtonItem>>& Toolbar::items() const {
  OX_MAIN_THREAD_ONLY();
  return items_;
}

void Toolbar::setItems(std::vector<std::shared_ptr<BarButtonItem>> items, bool) {
  OX_MAIN_THREAD_ONLY();
  items_ = std::move(items);
  setNeedsLayout();
  // Laid out at once, so the custom views are already in place when setItems returns. The unnamed
  // second argument has no effect.
  layoutIfNeeded();
}

// Takes two passes, because a flexible space's width is known only after the others are summed. In
// a bar 320 wide, two items of 44 around one flexible space leave 320 - 88 = 232 for it, and the
// items start at 0, 44 and 276.
std::vector<Rect> Toolbar::itemFrames() const {
  OX_MAIN_THREAD_ONLY();
  const Rect own = bounds();
  double fixed = 0;
  size_t flexible = 0;
  for (const auto& item : items_) {
    if (IsFlexibleSpace(*item)) {
      ++flexible;
    } else {
      fixed += ItemWidth(*item);
    }
  }
  // Without a flexible space nothing is divided. When the items are wider than the bar the share
  // is 0, not negative, and the row runs past the right edge.
  const double share = flexible ? std::max(0.0, own.width - fixed) / flexible : 0;
  std::vector<Rect> frames;
  double x = 0;
  for (const auto& item : items_) {
    const double width = IsFlexibleSpace(*item) ? share : ItemWidth(*item);
    const double height = item->customView() ? item->customView()->frame().height : own.height;
    // One frame is pushed for each item, spaces included, so that layoutSubviews can use the same
    // index for both lists. A custom view keeps its height and is centred.
    frames.push_back({x, (own.height - height) / 2, width, height});
    x += width;
  }
  return frames;
}

BarStyle Toolbar::barStyle() const {
  OX_MAIN_THREAD_ONLY();
  return barStyle_;
}

void Toolbar::setBarStyle(BarStyle style) {
  OX_MAIN_THREAD_ONLY();
  barStyle_ = style;
}

bool Toolbar::isTranslucent() const {
  OX_MAIN_THREAD_ONLY();
  return translucent_;
}

void Toolbar::setTranslucent(bool translucent) {
  OX_MAIN_THREAD_ONLY();
  translucent_ = translucent;
}

ColorRef Toolbar::barTintColor() const {
  OX_MAIN_THREAD_ONLY();
  return barTintColor_;
}

void Toolbar::setBarTintColor(ColorRef color) {
  OX_MAIN_THREAD_ONLY();
  barTintColor_ = std::move(color);
}

void Toolbar::layoutSubviews() {
  OX_MAIN_THREAD_ONLY();
  // placedViews_ remembers what the last layout added: items_ may have been replaced since, and
  // the old items' views could not be found through it.
  for (const auto& view : placedViews_) view->removeFromSuperview();
  placedViews_.clear();
  const std::vector<Rect> frames = itemFrames();
  for (size_t i = 0; i < items_.size(); ++i) {
    if (auto view = items_[i]->customView()) {
      view->setFrame(frames[i]);
      addSubview(view);
      placedViews_.push_back(view);
    }
  }
}

std::string Toolbar::dumpDetails() const {
  std::string details;
  for (const auto& item : items_) details += " [" + item->describeForDump() + "]";
  return details;
}

// NavigationBar

NavigationBar::NavigationBar(Rect frame) : View(frame) {}

bool NavigationBar::supportsBarTintColor() {
  OX_MAIN_THREAD_ONLY();
  return g_barTintColorSupported;
}

void NavigationBar::SetBarTintColorSupportedForTesting(bool supported) {
  OX_MAIN_THREAD_ONLY();
  g_barTintColorSupported = supported;
}

ColorRef NavigationBar::barTintColor() const {
  OX_MAIN_THREAD_ONLY();
  return barTintColor_;
}

void NavigationBar::setBarTintColor(ColorRef color) {
  OX_MAIN_THREAD_ONLY();
  barTintColor_ = std::move(color);
}

bool NavigationBar::isTranslucent() const {
  OX_MAIN_THREAD_ONLY();
  return translucent_;
}

void NavigationBar::setTranslucent(bool translucent) {
  OX_MAIN_THREAD_ONLY();
  translucent_ = translucent;
}

BarStyle NavigationBar::barStyle() const {
  OX_MAIN_THREAD_ONLY();
  return barStyle_;
}

void NavigationBar::setBarStyle(BarStyle style) {
  OX_MAIN_THREAD_ONLY();
  barStyle_ = style;
}

ImageRef NavigationBar::backgroundImage() const {
  OX_MAIN_THREAD_ONLY();
  return backgroundImage_;
}

void NavigationBar::setBackgroundImage(ImageRef image) {
  OX_MAIN_THREAD_ONLY();
  backgroundImage_ = std::move(image);
}

ImageRef NavigationBar::shadowImage() const {
  OX_MAIN_THREAD_ONLY();
  return shadowImage_;
}

void NavigationBar::setShadowImage(ImageRef image) {
  OX_MAIN_THREAD_ONLY();
  shadowImage_ = std::move(image);
}

TextAttributes NavigationBar::titleTextAttributes() const {
  OX_MAIN_THREAD_ONLY();
  return titleTextAttributes_;
}

void NavigationBar::setTitleTextAttributes(TextAttributes attributes) {
  OX_MAIN_THREAD_ONLY();
  titleTextAttributes_ = std::move(attributes);
}

std::shared_ptr<NavigationItem> NavigationBar::topItem() const {
  OX_MAIN_THREAD_ONLY();
  return items_.empty() ? nullptr : items_.back();
}

std::shared_ptr<NavigationItem> NavigationBar::backItem() const {
  OX_MAIN_THREAD_ONLY();
  // With items A, B and C the top is C and the back item is B; a single item has nothing to go
  // back to.
  return items_.size() < 2 ? nullptr : items_[items_.size() - 2];
}

void NavigationBar::setItems(std::vector<std::shared_ptr<NavigationItem>> items) {
  OX_MAIN_THREAD_ONLY();
  items_ = std::move(items);
  setNeedsDisplay();
}

bool NavigationBar::showsBackButton() const {
  OX_MAIN_THREAD_ONLY();
  const auto top = topItem();
  // A left button on the top item takes the back button's place.
  return top && backItem() && !top->hidesBackButton() && !top->leftBarButtonItem();
}

void NavigationBar::setBackAction(std::function<void()> action) {
  OX_MAIN_THREAD_ONLY();
  backAction_ = std::move(action);
}

// False when the button is not showing, the bar is hidden or no action is set. items_ is not
// changed here: the action must do the pop and pass the new items to setItems.
bool NavigationBar::tapBackButton() {
  OX_MAIN_THREAD_ONLY();
  if (!showsBackButton() || isHidden() || !backAction_) return false;
  // The action may drop the last outside reference to the bar, so one is held until it returns.
  const std::shared_ptr<View> keep = SharedAs<View>();
  const std::function<void()> action = backAction_;  // the pop may replace it
  action();
  return true;
}

void NavigationBar::drawRect(Rect rect) {
  OX_MAIN_THREAD_ONLY();
  // The image wins over the tint colour; with neither, no background is painted here.
  if (backgroundImage_) {
    DrawImageInRect(backgroundImage_, rect);
  } else if (barTintColor_) {
    FillRect(rect, barTintColor_);
  }
  const auto top = topItem();
  if (!top || !top->title()) return;
  // Works on a copy, so the default font and the forced centring do not get into the attributes
  // that callers read back.
  TextAttributes attributes = titleTextAttributes_;
  if (!attributes.font) attributes.font = Font::boldSystemFontOfSize(17);
  attributes.alignment = TextAlignment::Center;
  const Size size = SizeOfText(top->title(), attributes);
  DrawTextInRect(top->title(), {rect.x, rect.midY() - size.height / 2, rect.width, size.height}, attributes);
}

std::string NavigationBar::dumpDetails() const {
  std::string details;
  const auto top = topItem();
  if (!top) return details;
  if (top->title()) details += " title=\"" + top->title()->ToUtf8() + "\"";
  // Unlike showsBackButton, this names the back item even when a left button is set. A back item
  // without a title is written as "Back".
  if (const auto back = backItem(); back && !top->hidesBackButton()) {
    details += " back=\"" + (back->title() ? back->title()->ToUtf8() : std::string("Back")) + "\"";
  }
  if (const auto left = top->leftBarButtonItem()) details += " left=[" + left->describeForDump() + "]";
  for (const auto& right : top->rightBarButtonItems()) details += " right=[" + right->describeForDump() + "]";
  return details;
}

// TabBar

TabBar::TabBar(Rect frame) : View(frame) {}

const std::vector<std::shared_ptr<TabBarItem>>& TabBar::items() const {
  OX_MAIN_THREAD_ONLY();
  return items_;
}

void TabBar::setItems(std::vector<std::shared_ptr<TabBarItem>> items) {
  OX_MAIN_THREAD_ONLY();
  items_ = std::move(items);
  // The selection survives only if the very same object is in the new list; an equal-looking new
  // item does not keep it.
  if (selected_ && std::find(items_.begin(), items_.end(), selected_) == items_.end()) selected_.reset();
}

std::shared_ptr<TabBarItem> TabBar::selectedItem() const {
  OX_MAIN_THREAD_ONLY();
  return selected_;
}

void TabBar::setSelectedItem(std::shared_ptr<TabBarItem> item) {
  OX_MAIN_THREAD_ONLY();
  selected_ = std::move(item);
}

ImageRef TabBar::backgroundImage() const {
  OX_MAIN_THREAD_ONLY();
  return backgroundImage_;
}

void TabBar::setBackgroundImage(ImageRef image) {
  OX_MAIN_THREAD_ONLY();
  backgroundImage_ = std::move(image);
}

bool TabBar::isTranslucent() const {
  OX_MAIN_THREAD_ONLY();
  return translucent_;
}

void TabBar::setTranslucent(bool translucent) {
  OX_MAIN_THREAD_ONLY();
  translucent_ = translucent;
}

void TabBar::drawRect(Rect rect) {
  OX_MAIN_THREAD_ONLY();
  if (backgroundImage_) DrawImageInRect(backgroundImage_, rect);
  if (items_.empty()) return;
  // Equal slots: 4 items in a width of 320 get 80 each, and the third starts at 160.
  const double width = rect.width / items_.size();
  for (size_t i = 0; i < items_.size(); ++i) {
    const Rect slot{rect.x + i * width, rect.y, width, rect.height};
    // A selected item without a selected image falls back to its ordinary one.
    const ImageRef image = items_[i] == selected_ && items_[i]->selectedImage() ? items_[i]->selectedImage()
                                                                               : items_[i]->image();
    if (image) DrawImageInRect(image, RectForContentMode(ContentMode::Top, image->size(), slot));
    if (items_[i]->title()) {
      // The title's strip is 12 high and ends 2 above the bottom: in a slot ending at 49 it runs
      // from 35 to 47.
      DrawTextInRect(items_[i]->title(), {slot.x, slot.maxY() - 14, slot.width, 12},
                     TextAttributes{Font::systemFontOfSize(10), nullptr, TextAlignment::Center});
    }
  }
}

std::string TabBar::dumpDetails() const {
  std::string details;
  for (const auto& item : items_) {
    // The star marks the selected tab, as in [tab* tag=1 title="Home"].
    details += " [tab" + std::string(item == selected_ ? "*" : "") + " tag=" + std::to_string(item->tag());
    if (item->title()) details += " title=\"" + item->title()->ToUtf8() + "\"";
    details += "]";
  }
  return details;
}

}  // namespace oxplatform
