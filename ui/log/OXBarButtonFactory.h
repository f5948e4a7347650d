#pragma once
// The standard bar buttons of the log and chat screens: type 0 the action
// item, 1 the trash item, 2 the stop item, 3 the compose item, 4 a plain
// item titled "IDS_EDIT"; any other type gives none. The icon is accepted as
// callers name one, but every item shows the platform's own symbol or title.

#include <memory>
#include <string>

#include "platform/ui/BarButtonItem.h"

namespace oxgui {

class OXBarButtonFactory {
 public:
  template <class T, class Action>
  static std::shared_ptr<oxplatform::BarButtonItem> standardBarButtonWithType(int type, const std::string& customIcon,
                                                                              const std::shared_ptr<T>& target,
                                                                              Action action) {
    auto item = MakeItem(type);
    if (item) item->setTarget(target, action);
    return item;
  }

 private:
  static std::shared_ptr<oxplatform::BarButtonItem> MakeItem(int type);
};

}  // namespace oxgui
