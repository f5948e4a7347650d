#pragma once
// The controller of the storyboard "FTDocument": it shows one local file.
#include <string>

namespace oxgui {

class IDocumentFileReceiver {
 public:
  virtual ~IDocumentFileReceiver() = default;
  virtual void setFileUrl(const std::string& localPath) = 0;
};

}  // namespace oxgui
