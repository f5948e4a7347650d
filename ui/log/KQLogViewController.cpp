/*
 * Builds the log screen's title and bar on top of the general log viewer. Loading first runs the
 * base class's steps, which read and show the file, and then puts this screen's own buttons in
 * place; their taps go to the base class's delete and mail methods, while going back is handled
 * here.
 */
#include "ui/log/KQLogViewController.h"

#include <utility>
#include <vector>

#include "core/runtime/NSStringTranslation.h"
#include "platform/ui/NavigationController.h"
#include "ui/log/OXBarButtonFactory.h"
#include "ui/widgets/OXBarButtonItem.h"

namespace oxgui {

KQLogViewController::KQLogViewController(std::string nibName, std::shared_ptr<oxhelper::ISettings> settings)
    : LogViewController(std::move(nibName), std::move(settings)) {
  setTitle(oxhelper::TLC("IDS_KQ_LOGFILES"));
}

void KQLogViewController::viewDidLoad() {
  // Must run first: it sets a right-hand button list of its own, which the call further down
  // replaces.
  LogViewController::viewDidLoad();
  const std::shared_ptr<KQLogViewController> self = SharedAs<KQLogViewController>();
  // Typed as the base class because the delete and mail actions are its members.
  const std::shared_ptr<LogViewController> viewer = self;
  std::vector<std::shared_ptr<oxplatform::BarButtonItem>> items;
  items.push_back(OXBarButtonFactory::standardBarButtonWithType(1, "Icon_Trash.png", viewer,
                                                                &LogViewController::deleteCurrentFile));
  items.push_back(oxplatform::BarButtonItem::itemWithSystemItem(oxplatform::BarButtonSystemItem::FixedSpace));
  items.push_back(OXBarButtonFactory::standardBarButtonWithType(3, "Icon_Mail.png", viewer,
                                                                &LogViewController::composeEmail));
  navigationItem()->setRightBarButtonItems(std::move(items));
  // Style 1 makes no item: the bar keeps its standard back button.
  navigationItem()->setLeftBarButtonItem(OXBarButtonItem::initWithTitle(
      oxhelper::TLC("IDS_NAVIGATE_BACK"), 1, self, &KQLogViewController::onBackButton));
}

void KQLogViewController::onBackButton() {
  // Without a navigation controller there is nothing to pop, so the tap does nothing.
  if (const auto navigation = navigationController()) navigation->popViewControllerAnimated(true);
}

}  // namespace oxgui
