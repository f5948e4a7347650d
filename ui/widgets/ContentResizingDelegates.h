#pragma once
// How a popover's content asks for a new size: a content controller that
// adopts ContentResizingSenderDelegate is given its popover as receiver
// (held weakly) and calls its increaseViewSize.

#include <memory>

#include "platform/Geometry.h"

namespace oxgui {

class ContentResizingReceiverDelegate {
 public:
  virtual ~ContentResizingReceiverDelegate() = default;
  virtual void increaseViewSize(oxplatform::Size size) = 0;
};

class ContentResizingSenderDelegate {
 public:
  virtual ~ContentResizingSenderDelegate() = default;
  std::shared_ptr<ContentResizingReceiverDelegate> parentResizeReceiverDelegate() const {
    return m_parentResizeReceiverDelegate.lock();
  }
  void setParentResizeReceiverDelegate(const std::shared_ptr<ContentResizingReceiverDelegate>& receiver) {
    m_parentResizeReceiverDelegate = receiver;
  }

 private:
  std::weak_ptr<ContentResizingReceiverDelegate> m_parentResizeReceiverDelegate;
};

}  // namespace oxgui
