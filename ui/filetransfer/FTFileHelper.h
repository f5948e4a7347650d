#pragma once
// What the screens read of a local item, and the file kinds they recognise by
// extension. Links are never followed: a link, also one to a folder, is a
// file. The extension of a name is its path extension in lower case, so that
// kinds match regardless of case; a name without one belongs to no kind.
#include <cstdint>
#include <string>
#include <vector>

#include "ui/filetransfer/FTURL.h"

namespace oxgui {

class FTFileHelper {
 public:
  // 0 for a folder, else 4 (a file; also what cannot be read).
  static std::uint32_t getTypeFromPath(const FTURL& url);
  // The size the file system gives for the item's entry (for a folder its
  // entry, not its contents); 0 when it cannot be read.
  static std::uint64_t getSizeFromPath(const FTURL& url);

  // What follows the last "." of the name's last component, in lower case;
  // "" without one (a name that begins with its only "." has none).
  static std::string getFileExtensionFromFileName(const std::string& name);

  // The lists, built once.
  static const std::vector<std::string>& imageFileExtensions();
  static const std::vector<std::string>& documentFileExtensions();
  static const std::vector<std::string>& openXMLFileExtensions();
  static const std::vector<std::string>& textFileExtensions();

  static bool isImageFile(const std::string& name);
  static bool isDocumentFile(const std::string& name);
  static bool isOpenXMLDocumentFile(const std::string& name);
  static bool isTextFile(const std::string& name);
};

}  // namespace oxgui
