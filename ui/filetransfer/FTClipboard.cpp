/*
 * Keeps the marked addresses both as an ordered list and as a set for lookups, and derives the
 * observed values from them. Adding, removing and resetting must change both containers before
 * updateItemCount announces anything, since an observer may read the clipboard during the
 * announcement.
 */
#include "ui/filetransfer/FTClipboard.h"

#include <algorithm>

namespace oxgui {

bool FTClipboard::isFileInClipboard(const FTURL& url) const { return m_held.count(url) != 0; }

void FTClipboard::addFileToClipboard(const FTURL& url) {
  if (!m_held.insert(url).second) return;
  m_items.push_back(url);
  updateItemCount();
  updateMode(url);
}

void FTClipboard::removeFileFromClipboard(const FTURL& url) {
  if (m_held.erase(url) == 0) return;
  // The set has just shown that the address is held, so the find must hit; erasing the end
  // iterator would be undefined.
  m_items.erase(std::find(m_items.begin(), m_items.end(), url));
  updateItemCount();
}

void FTClipboard::resetClipboard() {
  m_items.clear();
  m_held.clear();
  updateItemCount();
  setMode(kModeEmpty);
}

void FTClipboard::updateItemCount() {
  const auto count = static_cast<std::uint32_t>(m_items.size());
  setItemCount(count);
  setHasFiles(count != 0);
  if (count == 0) setMode(kModeEmpty);
}

void FTClipboard::updateMode(const FTURL& url) { setMode(url.isOnDevice() ? kModeDevice : kModeRemote); }

void FTClipboard::setItemCount(std::uint32_t count) {
  willChangeValueForKey(kItemCountKey);
  m_itemCount = count;
  didChangeValueForKey(kItemCountKey);
}

void FTClipboard::setHasFiles(bool hasFiles) {
  willChangeValueForKey(kHasFilesKey);
  m_hasFiles = hasFiles;
  didChangeValueForKey(kHasFilesKey);
}

void FTClipboard::setMode(std::uint32_t mode) {
  willChangeValueForKey(kModeKey);
  m_mode = mode;
  didChangeValueForKey(kModeKey);
}

}  // namespace oxgui
