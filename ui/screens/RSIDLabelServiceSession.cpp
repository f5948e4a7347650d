/*
 * Changes only the badge's caption; the base class caches it after first use.
 */
#include "ui/screens/RSIDLabelServiceSession.h"

#include "core/runtime/NSStringTranslation.h"

namespace oxgui {

oxplatform::PlatformStringRef RSIDLabelServiceSession::initBadgeString() const {
  return oxhelper::TLC("IDS_SESSION_CODE");
}

}  // namespace oxgui
