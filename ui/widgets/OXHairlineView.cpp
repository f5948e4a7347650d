/*
 * Turns the view's background colour into a thin layer border. Both ways of making the view end in
 * MakeOutline, which must run once, after the colour is set: a second run would read the clear
 * background as the line colour and shift the layer again.
 */
#include "ui/widgets/OXHairlineView.h"

#include "platform/Screen.h"
#include "platform/ui/Drawing.h"

namespace oxgui {

OXHairlineView::OXHairlineView(oxplatform::Rect frame) : View(frame) {}

std::shared_ptr<OXHairlineView> OXHairlineView::initWithFrame(oxplatform::Rect frame, oxplatform::ColorRef color) {
  auto view = std::make_shared<OXHairlineView>(frame);
  if (color) view->setBackgroundColor(std::move(color));
  view->MakeOutline();
  return view;
}

void OXHairlineView::awakeFromNib() { MakeOutline(); }

void OXHairlineView::MakeOutline() {
  oxplatform::Layer& own = layer();
  own.setBorderColor(backgroundColor());
  // At a screen scale of 2 the border is 0.5 points wide.
  own.setBorderWidth(1.0 / oxplatform::Screen::mainScreen().scale());
  own.setTransform(oxplatform::AffineTransformTranslate(own.transform(), 0.5, 0));
  setBackgroundColor(oxplatform::ClearColor());
}

}  // namespace oxgui
