#pragma once
// The options screen: the application's version and the device's ID, the
// legal notices and the log file, and one setting, whether UDP may be used.
// Its five rows are built once when the view loads (the values read then and
// not refreshed) in three sections:
//
//   0  "IDS_KQ_VERSION" / the user setting "Version"           (tag 0)
//      "IDS_KQ_OX_ID" / "ClientIdOfSession", not grouped       (tag 1)
//      "IDS_OPT_COPYRIGHT", disclosure: segue "showCopyrights" (tag 2)
//   1  "IDS_ADV_UDP" with a switch showing "useUDP"            (tag 3)
//   2  "IDS_KQ_LOGFILES", disclosure: segue "showLogFile"      (tag 4)
//
// A change of the switch flips the stored "useUDP" (the stored value, not
// the switch's) and shows the new value, so the switch always shows what is
// stored.
//
// The screen is the initial scene "KQMainSettingsStoryboardID" of the
// storyboard "KQSettings" (RegisterSettingsStoryboard).

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Control.h"
#include "platform/ui/TableView.h"
#include "ui/widgets/OXViewController.h"

namespace oxhelper {
class ISettings;
}

namespace oxgui {

class KQAdvancedOptionsController : public OXViewController,
                                    public oxplatform::TableViewDataSource,
                                    public oxplatform::TableViewDelegate {
 public:
  static constexpr char kNibName[] = "KQAdvancedOptionsController";

  // The settings read and written: the GUI's user settings unless given.
  explicit KQAdvancedOptionsController(std::shared_ptr<oxhelper::ISettings> settings = nullptr,
                                       std::string nibName = kNibName);
  ~KQAdvancedOptionsController() override;

  // Outlet, set by the nib.
  std::shared_ptr<oxplatform::TableView> optionsTableView;
  // Built by initOptionCells.
  std::vector<std::shared_ptr<oxplatform::TableViewCell>> firstSectionCells;
  std::vector<std::shared_ptr<oxplatform::TableViewCell>> secondSectionCells;
  std::vector<std::shared_ptr<oxplatform::TableViewCell>> thirdSectionCells;
  std::shared_ptr<oxplatform::Switch> udpSwitch;

  void viewDidLoad() override;
  void viewWillLayoutSubviews() override;
  void initOptionCells();
  void onUDPButton();
  void onBackButton();
  void prepareForSegue(oxplatform::StoryboardSegue& segue, const void* sender) override;

  size_t numberOfSectionsInTableView(oxplatform::TableView&) override { return 3; }
  size_t tableViewNumberOfRowsInSection(oxplatform::TableView&, size_t section) override;
  std::shared_ptr<oxplatform::TableViewCell> tableViewCellForRowAtIndexPath(oxplatform::TableView&,
                                                                            oxplatform::IndexPath indexPath) override;
  double tableViewHeightForRowAtIndexPath(oxplatform::TableView&, oxplatform::IndexPath indexPath) override;
  void tableViewDidSelectRowAtIndexPath(oxplatform::TableView& table, oxplatform::IndexPath indexPath) override;

 private:
  std::shared_ptr<oxhelper::ISettings> Settings() const;
  const std::vector<std::shared_ptr<oxplatform::TableViewCell>>* Section(size_t section) const;
  std::shared_ptr<oxplatform::TableViewCell> CellAt(oxplatform::IndexPath indexPath) const;
  void Perform(const std::string& segue);

  std::shared_ptr<oxhelper::ISettings> m_settings;
};

// Registers the storyboard "KQSettings": its initial scene
// "KQMainSettingsStoryboardID" (the options screen), the scenes of the legal
// notices and of the log viewer (made by the main screen's log-viewer maker,
// with the nib "LogView", "LogView_iPad" on a tablet), the segues
// "showCopyrights" and "showLogFile" between them, and the two screens' nibs.
void RegisterSettingsStoryboard();
// Takes them away again.
void UnregisterSettingsStoryboard();

}  // namespace oxgui
