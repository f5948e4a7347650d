#pragma once
// Whether a scroll view is bouncing: at or beyond the end of content at
// least as large as its frame (on either axis), or pulled more than 10 points
// past the start (the top or left inset included).

#include "platform/ui/TableView.h"

namespace oxgui {

bool isBouncing(const oxplatform::ScrollView& scrollView);

}  // namespace oxgui
