/*
 * Turns a type number into a new bar button item that has no target yet; the template in the
 * header attaches target and action afterwards.
 */
#include "ui/log/OXBarButtonFactory.h"

#include "core/runtime/NSStringTranslation.h"

namespace oxgui {

std::shared_ptr<oxplatform::BarButtonItem> OXBarButtonFactory::MakeItem(int type) {
  using oxplatform::BarButtonItem;
  using oxplatform::BarButtonSystemItem;
  switch (type) {
    case 0:
      return BarButtonItem::itemWithSystemItem(BarButtonSystemItem::Action);
    case 1:
      return BarButtonItem::itemWithSystemItem(BarButtonSystemItem::Trash);
    case 2:
      return BarButtonItem::itemWithSystemItem(BarButtonSystemItem::Stop);
    case 3:
      return BarButtonItem::itemWithSystemItem(BarButtonSystemItem::Compose);
    case 4:
      return BarButtonItem::itemWithTitle(oxhelper::TLC("IDS_EDIT"), oxplatform::BarButtonItemStyle::Plain);
    default:
      // The template checks for this null before it sets a target, and passes it on to its caller.
      return nullptr;
  }
}

}  // namespace oxgui
