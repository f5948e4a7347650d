#pragma once
// A text field whose text and placeholder are set by their text ids.
#include "platform/ui/TextField.h"

namespace oxgui {

class LocalizedTextField : public oxplatform::TextField {
 public:
  using TextField::TextField;

  oxplatform::PlatformStringRef textIDS() const;
  void setTextIDS(oxplatform::PlatformStringRef textIDS);
  oxplatform::PlatformStringRef placeholderIDS() const;
  void setPlaceholderIDS(oxplatform::PlatformStringRef placeholderIDS);

 private:
  oxplatform::PlatformStringRef textIDS_;
  oxplatform::PlatformStringRef placeholderIDS_;
};

}  // namespace oxgui
