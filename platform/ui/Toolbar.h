#pragma once
// Bars: a toolbar of bar button items, the navigation bar of a navigation
// controller, and the tab bar of a tab bar controller. Main thread only.
//
// A toolbar lays its items out from the left edge, each as wide as its
// custom view, its width when set, 44 points for an image or system item,
// or its title plus 16 points (system font of 17 points); flexible-space
// items share what is left. A custom view becomes a subview at its item's
// place.
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Drawing.h"
#include "platform/ui/View.h"

#include <functional>
#include <vector>

namespace oxplatform {

enum class BarStyle : int { Default = 0, Black = 1, BlackTranslucent = 2 };

class Toolbar : public View {
 public:
  explicit Toolbar(Rect frame = {});

  const std::vector<std::shared_ptr<BarButtonItem>>& items() const;
  void setItems(std::vector<std::shared_ptr<BarButtonItem>> items, bool animated = false);
  // The items' places in the toolbar, in item order.
  std::vector<Rect> itemFrames() const;
  BarStyle barStyle() const;
  void setBarStyle(BarStyle style);
  bool isTranslucent() const;
  void setTranslucent(bool translucent);
  ColorRef barTintColor() const;
  void setBarTintColor(ColorRef color);

  void layoutSubviews() override;

 protected:
  std::string dumpDetails() const override;

 private:
  std::vector<std::shared_ptr<BarButtonItem>> items_;
  std::vector<std::shared_ptr<View>> placedViews_;
  BarStyle barStyle_ = BarStyle::Default;
  bool translucent_ = true;
  ColorRef barTintColor_;
};

class NavigationBar : public View {
 public:
  explicit NavigationBar(Rect frame = {});

  // Whether bars answer a bar tint colour (the platform's newer bars do);
  // tests switch it to take the older path.
  static bool supportsBarTintColor();
  static void SetBarTintColorSupportedForTesting(bool supported);

  ColorRef barTintColor() const;
  void setBarTintColor(ColorRef color);
  bool isTranslucent() const;
  void setTranslucent(bool translucent);
  BarStyle barStyle() const;
  void setBarStyle(BarStyle style);
  // The background image for the default metrics.
  ImageRef backgroundImage() const;
  void setBackgroundImage(ImageRef image);
  ImageRef shadowImage() const;
  void setShadowImage(ImageRef image);
  TextAttributes titleTextAttributes() const;
  void setTitleTextAttributes(TextAttributes attributes);
  // The item shown (the top controller's) and the one below it.
  std::shared_ptr<NavigationItem> topItem() const;
  std::shared_ptr<NavigationItem> backItem() const;
  void setItems(std::vector<std::shared_ptr<NavigationItem>> items);
  // Whether the bar shows a back button: an item below the top one, and the
  // top one neither hides it nor has a left item in its place.
  bool showsBackButton() const;
  // What the back button does (its navigation controller pops).
  void setBackAction(std::function<void()> action);
  // A user's tap on the back button: false when the bar shows none.
  bool tapBackButton();

  void drawRect(Rect rect) override;

 protected:
  std::string dumpDetails() const override;

 private:
  std::function<void()> backAction_;
  ColorRef barTintColor_;
  bool translucent_ = true;
  BarStyle barStyle_ = BarStyle::Default;
  ImageRef backgroundImage_;
  ImageRef shadowImage_;
  TextAttributes titleTextAttributes_;
  std::vector<std::shared_ptr<NavigationItem>> items_;
};

class TabBar : public View {
 public:
  explicit TabBar(Rect frame = {});

  const std::vector<std::shared_ptr<TabBarItem>>& items() const;
  void setItems(std::vector<std::shared_ptr<TabBarItem>> items);
  std::shared_ptr<TabBarItem> selectedItem() const;
  void setSelectedItem(std::shared_ptr<TabBarItem> item);
  ImageRef backgroundImage() const;
  void setBackgroundImage(ImageRef image);
  bool isTranslucent() const;
  void setTranslucent(bool translucent);

  void drawRect(Rect rect) override;

 protected:
  std::string dumpDetails() const override;

 private:
  std::vector<std::shared_ptr<TabBarItem>> items_;
  std::shared_ptr<TabBarItem> selected_;
  ImageRef backgroundImage_;
  bool translucent_ = true;
};

}  // namespace oxplatform
