#pragma once
// A bar item (a bar button item, a navigation item) whose title is set by its
// text id: the looked-up text is shown at once and not again.
#include "platform/PlatformString.h"
#include "platform/ui/MainThreadOnly.h"
#include "ui/support/LocalizedControlText.h"

namespace oxgui {

template <class Item>
class LocalizedTitleItem : public Item {
 public:
  oxplatform::PlatformStringRef textIDS() const {
    OX_MAIN_THREAD_ONLY();
    return textIDS_;
  }
  void setTextIDS(oxplatform::PlatformStringRef textIDS) {
    OX_MAIN_THREAD_ONLY();
    textIDS_ = std::move(textIDS);
    this->setTitle(LocalizedControlText(textIDS_));
  }

 private:
  oxplatform::PlatformStringRef textIDS_;
};

}  // namespace oxgui
