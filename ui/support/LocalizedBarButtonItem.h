#pragma once
// A bar button item whose title is set by its text id.
#include "platform/ui/BarButtonItem.h"
#include "ui/support/LocalizedTitleItem.h"

namespace oxgui {

class LocalizedBarButtonItem : public LocalizedTitleItem<oxplatform::BarButtonItem> {};

}  // namespace oxgui
