#pragma once
// The file clipboard shared by every list of the file-transfer screens: the
// addresses the user marked, in the order they were marked, no two equal,
// all of one side at a time (the rows of the other side offer no clipboard
// button while entries are marked, and a transfer empties it).
//
// Observable (key-value observation, announced on every set): "itemCount",
// "hasFiles" and "mode" (0 empty, 1 the marked addresses are on the device,
// 2 they are the partner's). Adding to an empty clipboard announces
// itemCount, hasFiles, then mode; removing the last address itemCount,
// hasFiles, mode. Main thread only.
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/UserDefaults.h"
#include "ui/filetransfer/FTURL.h"

namespace oxgui {

class FTClipboard : public oxplatform::KeyValueObservable {
 public:
  static constexpr char kItemCountKey[] = "itemCount";
  static constexpr char kHasFilesKey[] = "hasFiles";
  static constexpr char kModeKey[] = "mode";

  static constexpr std::uint32_t kModeEmpty = 0;
  static constexpr std::uint32_t kModeDevice = 1;
  static constexpr std::uint32_t kModeRemote = 2;

  FTClipboard() = default;
  FTClipboard(const FTClipboard&) = delete;
  FTClipboard& operator=(const FTClipboard&) = delete;

  const std::vector<FTURL>& clipboardItems() const { return m_items; }
  std::uint32_t itemCount() const { return m_itemCount; }
  bool hasFiles() const { return m_hasFiles; }
  std::uint32_t mode() const { return m_mode; }

  bool isFileInClipboard(const FTURL& url) const;
  // Appends an address not yet held, then updates the count and takes the
  // mode from it; an address already held changes nothing.
  void addFileToClipboard(const FTURL& url);
  // Removes an address held and updates the count; else nothing.
  void removeFileFromClipboard(const FTURL& url);
  // Empties the list, updates the count, sets the mode 0.
  void resetClipboard();
  // The count from the list, then hasFiles; with no entries also mode 0.
  void updateItemCount();
  // 1 for an address on the device ("local", "assets-library"), else 2.
  void updateMode(const FTURL& url);

 private:
  void setItemCount(std::uint32_t count);
  void setHasFiles(bool hasFiles);
  void setMode(std::uint32_t mode);

  std::vector<FTURL> m_items;
  // The same addresses, for the rows' lookups.
  std::unordered_set<FTURL> m_held;
  std::uint32_t m_itemCount = 0;
  bool m_hasFiles = false;
  std::uint32_t m_mode = kModeEmpty;
};

}  // namespace oxgui
