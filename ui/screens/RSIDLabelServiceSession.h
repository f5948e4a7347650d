#pragma once
// The badge of the service-session screen: an ID badge captioned with the
// translation of "IDS_SESSION_CODE".

#include "ui/screens/RSIDLabel.h"

namespace oxgui {

class RSIDLabelServiceSession : public RSIDLabel {
 public:
  using RSIDLabel::RSIDLabel;

 protected:
  oxplatform::PlatformStringRef initBadgeString() const override;
};

}  // namespace oxgui
