#pragma once
// The screens' bar button items: image buttons (optionally on background
// images), titled items in a few styles, and white system items. The image
// and custom titled variants carry a custom button as the item's view, whose
// touch-up-inside goes to the target's action.

#include <memory>

#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Control.h"

namespace oxgui {

class OXBarButtonItem {
 public:
  // A button (image width + 24) x 40 at the origin (24 wide without image):
  // the image for the normal state, the highlight image for the highlighted one.
  template <class T>
  static std::shared_ptr<oxplatform::BarButtonItem> initInternalWithImage(oxplatform::ImageRef image,
                                                                          oxplatform::ImageRef highlight,
                                                                          const std::shared_ptr<T>& target,
                                                                          void (T::*action)()) {
    auto button = ImageButton(image, highlight, nullptr, nullptr, false);
    button->addTarget(target, action, oxplatform::ControlEvent::kTouchUpInside);
    return oxplatform::BarButtonItem::itemWithCustomView(button);
  }
  template <class T>
  static std::shared_ptr<oxplatform::BarButtonItem> initWithBarButtonItemWithImage(oxplatform::ImageRef image,
                                                                                   oxplatform::ImageRef highlight,
                                                                                   const std::shared_ptr<T>& target,
                                                                                   void (T::*action)()) {
    return initInternalWithImage(std::move(image), std::move(highlight), target, action);
  }
  // The same as high as the background image (0 without one); the background
  // for the normal state, the highlighted background for selected and highlighted.
  template <class T>
  static std::shared_ptr<oxplatform::BarButtonItem> initInternalWithImage(
      oxplatform::ImageRef image, oxplatform::ImageRef highlight, oxplatform::ImageRef background,
      oxplatform::ImageRef backgroundHighlight, const std::shared_ptr<T>& target, void (T::*action)()) {
    auto button = ImageButton(image, highlight, background, backgroundHighlight, true);
    button->addTarget(target, action, oxplatform::ControlEvent::kTouchUpInside);
    return oxplatform::BarButtonItem::itemWithCustomView(button);
  }
  template <class T>
  static std::shared_ptr<oxplatform::BarButtonItem> initWithBarButtonItemWithImage(
      oxplatform::ImageRef image, oxplatform::ImageRef highlight, oxplatform::ImageRef background,
      oxplatform::ImageRef backgroundHighlight, const std::shared_ptr<T>& target, void (T::*action)()) {
    return initInternalWithImage(std::move(image), std::move(highlight), std::move(background),
                                 std::move(backgroundHighlight), target, action);
  }

  // Styles 0 and 2: a plain titled item; 1: none (null); any other: a custom
  // button with the title in white, system font 12.
  template <class T>
  static std::shared_ptr<oxplatform::BarButtonItem> initWithTitle(oxplatform::PlatformStringRef title, int style,
                                                                  const std::shared_ptr<T>& target,
                                                                  void (T::*action)()) {
    if (style == 1) return nullptr;
    if (style == 0 || style == 2) {
      auto item = oxplatform::BarButtonItem::itemWithTitle(std::move(title), oxplatform::BarButtonItemStyle::Plain);
      item->setTarget(target, action);
      return item;
    }
    auto button = TitleButton(std::move(title));
    button->addTarget(target, action, oxplatform::ControlEvent::kTouchUpInside);
    return oxplatform::BarButtonItem::itemWithCustomView(button);
  }

  // Style 3 the trash item, 4 the action item, 5 the stop item, tinted white;
  // any other style raises "OXBarButtonItem: systemItemStyle is not defined".
  template <class T>
  static std::shared_ptr<oxplatform::BarButtonItem> initWithOXStyle(int style, const std::shared_ptr<T>& target,
                                                                    void (T::*action)()) {
    auto item = SystemItem(style);
    item->setTarget(target, action);
    return item;
  }

 private:
  static std::shared_ptr<oxplatform::Button> ImageButton(const oxplatform::ImageRef& image,
                                                         const oxplatform::ImageRef& highlight,
                                                         const oxplatform::ImageRef& background,
                                                         const oxplatform::ImageRef& backgroundHighlight,
                                                         bool withBackground);
  static std::shared_ptr<oxplatform::Button> TitleButton(oxplatform::PlatformStringRef title);
  static std::shared_ptr<oxplatform::BarButtonItem> SystemItem(int style);
};

}  // namespace oxgui
