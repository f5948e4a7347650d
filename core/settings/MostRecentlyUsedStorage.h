#pragma once
// The most-recently-used list of the user-interface side. The list lives in
// the settings facade under "MRU"; the file path is kept for callers that set
// it but plays no part in loading or saving.

#include <string>

#include "platform/UserDefaults.h"

class MostRecentlyUsedStorage {
 public:
  const std::string& filePath() const { return m_filePath; }
  void setFilePath(std::string path) { m_filePath = std::move(path); }

  // The object stored under "MRU" in the shared settings facade, or nil.
  oxplatform::Object loadMRU() const;
  // Stores the object under "MRU" in the shared settings facade.
  void saveMRU(const oxplatform::Object& list) const;

 private:
  std::string m_filePath;
};
