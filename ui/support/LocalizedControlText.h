#pragma once
// The text the localized controls show for a text id: the main bundle's
// default string table, no English fallback, the id itself when the table
// lacks it (an unreadable table is logged once).
#include "platform/PlatformString.h"

namespace oxgui {

oxplatform::PlatformStringRef LocalizedControlText(const oxplatform::PlatformStringRef& textId);

}  // namespace oxgui
