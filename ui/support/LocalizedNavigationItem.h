#pragma once
// A navigation item whose title is set by its text id.
#include "platform/ui/BarButtonItem.h"
#include "ui/support/LocalizedTitleItem.h"

namespace oxgui {

class LocalizedNavigationItem : public LocalizedTitleItem<oxplatform::NavigationItem> {};

}  // namespace oxgui
