#pragma once
// The order of the file lists' rows: by name as the user's language sorts,
// letter case aside, folders and files together; names that compare equal
// keep their order. Main thread.
#include <memory>
#include <vector>

#include "core/runtime/StringCompare.h"
#include "ui/filetransfer/FTElement.h"

namespace oxgui {

class FTNameOrder {
 public:
  // The comparer of the current language, made again only when the
  // language changes (making one loads the language's collation).
  static std::shared_ptr<const oxhelper::StringCompare> comparer();
  // Sorts the elements by their fileName, stably.
  static void sortByName(std::vector<std::shared_ptr<FTElement>>& elements);
};

}  // namespace oxgui
