#pragma once
// The application's base view controller: once its view is loaded, every
// text id placed in the view tree becomes its translation.

#include "platform/ui/ViewController.h"

namespace oxgui {

class OXViewController : public oxplatform::ViewController {
 public:
  using ViewController::ViewController;
  void viewDidLoad() override;
  void didReceiveMemoryWarning() override {}
};

}  // namespace oxgui
