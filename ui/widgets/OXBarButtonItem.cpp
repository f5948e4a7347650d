/*
 * Builds the buttons and system items that the header's templates finish. Each helper returns an
 * object without a target; the template then adds the target and action and, for a button, wraps
 * it as the custom view of an item. The helpers do not depend on the target's type, so they can
 * stay out of the templates. No state is kept between calls.
 */
#include "ui/widgets/OXBarButtonItem.h"

#include <string>

#include "platform/PlatformException.h"
#include "platform/ui/Drawing.h"

namespace oxgui {

std::shared_ptr<oxplatform::Button> OXBarButtonItem::ImageButton(const oxplatform::ImageRef& image,
                                                                 const oxplatform::ImageRef& highlight,
                                                                 const oxplatform::ImageRef& background,
                                                                 const oxplatform::ImageRef& backgroundHighlight,
                                                                 bool withBackground) {
  // An image 20 wide gives a button 44 wide, 12 to spare on each side if centred. With a
  // background 30 high the button is 44 x 30; without one asked for, it is 44 x 40.
  const double width = (image ? image->size().width : 0) + 24;
  const double height = withBackground ? (background ? background->size().height : 0) : 40;
  auto button = std::make_shared<oxplatform::Button>(oxplatform::ButtonType::Custom,
                                                     oxplatform::Rect{0, 0, width, height});
  button->setImage(image, oxplatform::ControlState::kNormal);
  button->setImage(highlight, oxplatform::ControlState::kHighlighted);
  if (withBackground) {
    button->setBackgroundImage(background, oxplatform::ControlState::kNormal);
    // Selected and highlighted share one picture, so a pressed button looks like a selected one.
    button->setBackgroundImage(backgroundHighlight, oxplatform::ControlState::kSelected);
    button->setBackgroundImage(backgroundHighlight, oxplatform::ControlState::kHighlighted);
  }
  // The highlighted look comes from the images passed in, so the button's own adjustment of the
  // image is turned off.
  button->setAdjustsImageWhenHighlighted(false);
  return button;
}

std::shared_ptr<oxplatform::Button> OXBarButtonItem::TitleButton(oxplatform::PlatformStringRef title) {
  auto button = oxplatform::Button::buttonWithType(oxplatform::ButtonType::Custom);
  button->setTitle(std::move(title), oxplatform::ControlState::kNormal);
  button->setTitleFont(oxplatform::Font::systemFontOfSize(12));
  button->setTitleColor(oxplatform::WhiteColor(), oxplatform::ControlState::kNormal);
  button->setBackgroundImage(nullptr, oxplatform::ControlState::kNormal);
  button->setBackgroundImage(nullptr, oxplatform::ControlState::kHighlighted);
  button->setAdjustsImageWhenHighlighted(false);
  return button;
}

// Maps the style number to a system item before anything is created, so an unknown style such as 7
// throws with "systemItemStyle is 7" and no item is made.
std::shared_ptr<oxplatform::BarButtonItem> OXBarButtonItem::SystemItem(int style) {
  oxplatform::BarButtonSystemItem system;
  switch (style) {
    case 3:
      system = oxplatform::BarButtonSystemItem::Trash;
      break;
    case 4:
      system = oxplatform::BarButtonSystemItem::Action;
      break;
    case 5:
      system = oxplatform::BarButtonSystemItem::Stop;
      break;
    default:
      throw oxplatform::PlatformException("OXBarButtonItem: systemItemStyle is not defined",
                                          "systemItemStyle is " + std::to_string(style));
  }
  auto item = oxplatform::BarButtonItem::itemWithSystemItem(system);
  item->setTintColor(oxplatform::WhiteColor());
  return item;
}

}  // namespace oxgui
