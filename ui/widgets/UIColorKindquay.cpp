/*
 * Supplies one fixed dark grey, each channel at about 27 percent.
 */
#include "ui/widgets/UIColorKindquay.h"

#include "platform/ui/Drawing.h"

namespace oxgui {

oxplatform::ColorRef UIColorKindquay::KQGrayColor() { return oxplatform::ColorWithRGB255(70, 70, 70); }

}  // namespace oxgui
