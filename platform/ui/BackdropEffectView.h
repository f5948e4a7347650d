#pragma once
// The platform's translucent backdrop behind bars and sheets: a plain view
// whose class name is the platform's "_UIBackdropEffectView", so that code
// that looks views up by class name finds it.
#include "platform/ui/View.h"

#include <string>

namespace oxplatform {

class BackdropEffectView : public View {
 public:
  static constexpr const char* kClassName = "_UIBackdropEffectView";

  using View::View;
  std::string className() const override { return kClassName; }
};

}  // namespace oxplatform
