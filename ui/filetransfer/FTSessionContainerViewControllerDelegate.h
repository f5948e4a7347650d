#pragma once
// The session screen as its panes see it: which of the two is in front.
namespace oxgui {

class FTSessionContainerViewControllerDelegate {
 public:
  virtual ~FTSessionContainerViewControllerDelegate() = default;
  virtual void showLocalFiles() = 0;
  virtual void showRemoteFiles() = 0;
};

}  // namespace oxgui
