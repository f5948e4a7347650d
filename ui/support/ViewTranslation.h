#pragma once
// Translating a view tree: the texts a view shows (text, placeholder, title,
// normal-state title) are taken as text ids and replaced by their
// translations (TLN), then each subview is translated, depth first in
// subview order. A text with no translation at all (before the translation
// bundle is set) is left as it is.
#include "platform/ui/View.h"

namespace oxgui {

void Translate(oxplatform::View& view);

}  // namespace oxgui
