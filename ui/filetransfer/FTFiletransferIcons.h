#pragma once
// The icon of an element of the file lists, by its kind code and name (the
// first rule that matches): folders, special folders and albums (0-2)
// "folder"; drives (3) "drive"; by the name's kind: an image
// "document-img.png", a document "document-<extension>.png" (pdf, doc, ppt,
// xls), an OpenXML document the image of its older sibling (docx as doc),
// a text "document-txt.png", anything else "document-unknown.png".
#include <cstdint>
#include <string>

#include "platform/Image.h"

namespace oxgui {

class FTFiletransferIcons {
 public:
  // The name of the bundle image.
  static std::string imageNameFromFileType(std::uint32_t fileType, const std::string& name);
  // The bundle image of that name; null when the bundle lacks it.
  static oxplatform::ImageRef imageFromFileType(std::uint32_t fileType, const std::string& name);
};

}  // namespace oxgui
