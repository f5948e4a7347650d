#pragma once
// A controller whose view a container places by constraints: after loading,
// the view no longer translates its autoresizing mask into constraints.

#include "platform/ui/ViewController.h"

namespace oxgui {

class ViewControllerForAutoResizing : public oxplatform::ViewController {
 public:
  void viewDidLoad() override;
};

}  // namespace oxgui
