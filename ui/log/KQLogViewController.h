#pragma once
// This product's log viewer, which the main screen pushes for "logfile": the
// log viewer with its own title and bar (delete, a space, mail; the
// navigation bar's standard back button).

#include <memory>
#include <string>

#include "ui/log/LogViewController.h"
#include "ui/screens/KQMainViewController.h"

namespace oxgui {

class KQLogViewController : public LogViewController, public ILogFileViewer {
 public:
  explicit KQLogViewController(std::string nibName, std::shared_ptr<oxhelper::ISettings> settings = nullptr);

  void setFilename(const std::string& name) override { LogViewController::setFilename(name); }
  void viewDidLoad() override;
  void onBackButton();
  bool shouldAutorotateToInterfaceOrientation(oxplatform::InterfaceOrientation) const { return true; }
};

}  // namespace oxgui
