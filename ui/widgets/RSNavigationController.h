#pragma once
// The application's navigation controller: a white bar tint where bars take
// one, else a white tint over the "nav_bg.png" background.

#include "platform/ui/NavigationController.h"

namespace oxgui {

class RSNavigationController : public oxplatform::NavigationController {
 public:
  void viewDidLoad() override;
};

}  // namespace oxgui
