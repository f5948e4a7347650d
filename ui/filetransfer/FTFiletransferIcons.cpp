/*
 * Maps an element to a bundle image: the kind code decides first, and only codes above 3 look at
 * the name, so a folder called "a.pdf" still gets "folder".
 */
#include "ui/filetransfer/FTFiletransferIcons.h"

#include "ui/filetransfer/FTFileHelper.h"

namespace oxgui {

std::string FTFiletransferIcons::imageNameFromFileType(std::uint32_t fileType, const std::string& name) {
  if (fileType <= 2) return "folder";
  if (fileType == 3) return "drive";
  if (FTFileHelper::isImageFile(name)) return "document-img.png";
  const std::string extension = FTFileHelper::getFileExtensionFromFileName(name);
  if (FTFileHelper::isDocumentFile(name)) return "document-" + extension + ".png";
  // Dropping the last letter leads to the older sibling's image: "docx" becomes "doc", hence
  // "document-doc.png".
  if (FTFileHelper::isOpenXMLDocumentFile(name)) return "document-" + extension.substr(0, extension.size() - 1) + ".png";
  if (FTFileHelper::isTextFile(name)) return "document-txt.png";
  return "document-unknown.png";
}

oxplatform::ImageRef FTFiletransferIcons::imageFromFileType(std::uint32_t fileType, const std::string& name) {
  return oxplatform::Image::imageNamed(imageNameFromFileType(fileType, name));
}

}  // namespace oxgui
