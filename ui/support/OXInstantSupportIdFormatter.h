#pragma once
// Instant-support session codes: "s" and eight digits (sdd-ddd-ddd).
#include "ui/support/OXMeetingIDFormatter.h"

namespace oxgui {

class OXInstantSupportIdFormatter : public OXMeetingIDFormatter {
 public:
  std::u16string baseIDString() const override { return u"s"; }
};

}  // namespace oxgui
