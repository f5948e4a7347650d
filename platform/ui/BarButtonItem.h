#pragma once
// Bar items: the buttons of navigation bars and toolbars (title, style,
// image, system item, custom view, tint, target and action), the navigation
// item a controller shows in a navigation bar, and tab bar items. Main
// thread only.
#include "platform/Image.h"
#include "platform/Layer.h"
#include "platform/PlatformString.h"
#include "platform/ui/TargetAction.h"

#include <memory>
#include <optional>
#include <vector>

namespace oxplatform {

class View;

enum class BarButtonItemStyle : int { Plain = 0, Bordered = 1, Done = 2 };

// The platform's system items; the values are the platform's.
enum class BarButtonSystemItem : int {
  Done = 0,
  Cancel = 1,
  Edit = 2,
  Save = 3,
  Add = 4,
  FlexibleSpace = 5,
  FixedSpace = 6,
  Compose = 7,
  Reply = 8,
  Action = 9,
  Organize = 10,
  Bookmarks = 11,
  Search = 12,
  Refresh = 13,
  Stop = 14,
  Camera = 15,
  Trash = 16,
  Play = 17,
  Pause = 18,
  Rewind = 19,
  FastForward = 20,
  Undo = 21,
  Redo = 22,
};

class BarButtonItem : public std::enable_shared_from_this<BarButtonItem> {
 public:
  BarButtonItem();
  virtual ~BarButtonItem();
  BarButtonItem(const BarButtonItem&) = delete;
  BarButtonItem& operator=(const BarButtonItem&) = delete;

  static std::shared_ptr<BarButtonItem> itemWithTitle(PlatformStringRef title, BarButtonItemStyle style);
  static std::shared_ptr<BarButtonItem> itemWithImage(ImageRef image, BarButtonItemStyle style);
  static std::shared_ptr<BarButtonItem> itemWithSystemItem(BarButtonSystemItem item);
  static std::shared_ptr<BarButtonItem> itemWithCustomView(std::shared_ptr<View> view);

  PlatformStringRef title() const;
  void setTitle(PlatformStringRef title);
  BarButtonItemStyle style() const;
  void setStyle(BarButtonItemStyle style);
  ImageRef image() const;
  void setImage(ImageRef image);
  std::optional<BarButtonSystemItem> systemItem() const;
  std::shared_ptr<View> customView() const;
  void setCustomView(std::shared_ptr<View> view);
  ColorRef tintColor() const;
  void setTintColor(ColorRef color);
  int tag() const;
  void setTag(int tag);
  bool isEnabled() const;
  void setEnabled(bool enabled);
  double width() const;
  void setWidth(double width);

  // The target (held weakly) and its action; a new one replaces the old.
  template <class T, class Action>
  void setTarget(const std::shared_ptr<T>& target, Action action) {
    SetTargetAction(TargetAction<BarButtonItem>(target, action));
  }
  void setAction(std::function<void(BarButtonItem&)> block);
  const void* target() const;
  bool hasAction() const;

  // A user's tap: false when the item is disabled. An item with a control as
  // custom view taps that control; else its action goes to its target (none
  // when the target has gone).
  bool tap();

  // "BarButtonItem title="..." system=9 ..." for the window dump.
  std::string describeForDump() const;

 private:
  void SetTargetAction(TargetAction<BarButtonItem> action);

  PlatformStringRef title_;
  BarButtonItemStyle style_ = BarButtonItemStyle::Plain;
  ImageRef image_;
  std::optional<BarButtonSystemItem> systemItem_;
  std::shared_ptr<View> customView_;
  ColorRef tintColor_;
  int tag_ = 0;
  bool enabled_ = true;
  double width_ = 0;
  std::optional<TargetAction<BarButtonItem>> action_;
};

// What a controller shows in a navigation bar.
class NavigationItem {
 public:
  NavigationItem();
  ~NavigationItem();
  PlatformStringRef title() const;
  void setTitle(PlatformStringRef title);
  std::shared_ptr<View> titleView() const;
  void setTitleView(std::shared_ptr<View> view);
  std::shared_ptr<BarButtonItem> leftBarButtonItem() const;
  void setLeftBarButtonItem(std::shared_ptr<BarButtonItem> item, bool animated = false);
  // The first of the right items; setting it makes it the only one.
  std::shared_ptr<BarButtonItem> rightBarButtonItem() const;
  void setRightBarButtonItem(std::shared_ptr<BarButtonItem> item, bool animated = false);
  // The right items, the first at the right edge.
  const std::vector<std::shared_ptr<BarButtonItem>>& rightBarButtonItems() const;
  void setRightBarButtonItems(std::vector<std::shared_ptr<BarButtonItem>> items, bool animated = false);
  std::shared_ptr<BarButtonItem> backBarButtonItem() const;
  void setBackBarButtonItem(std::shared_ptr<BarButtonItem> item);
  bool hidesBackButton() const;
  void setHidesBackButton(bool hides, bool animated = false);

 private:
  PlatformStringRef title_;
  std::shared_ptr<View> titleView_;
  std::shared_ptr<BarButtonItem> left_;
  std::vector<std::shared_ptr<BarButtonItem>> right_;
  std::shared_ptr<BarButtonItem> back_;
  bool hidesBackButton_ = false;
};

class TabBarItem {
 public:
  TabBarItem(PlatformStringRef title, ImageRef image, int tag);
  ~TabBarItem();
  PlatformStringRef title() const;
  void setTitle(PlatformStringRef title);
  ImageRef image() const;
  void setImage(ImageRef image);
  ImageRef selectedImage() const;
  void setSelectedImage(ImageRef image);
  int tag() const;

 private:
  PlatformStringRef title_;
  ImageRef image_;
  ImageRef selectedImage_;
  int tag_;
};

}  // namespace oxplatform
