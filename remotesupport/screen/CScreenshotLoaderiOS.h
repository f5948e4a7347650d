#pragma once
// The device's screenshot loader: it binds the photo-library watcher's
// callback to the oldest request's receiver (weakly) and arms the watcher,
// which it makes at the first Load; the answer arms the next request. Its destruction disarms the watcher and lets it go.
//
// GetScreenshotLoader gives the process's one loader: the live one while
// anybody holds it, else a new one (the accessor keeps it only weakly).

#include <memory>
#include <mutex>

#include "remotesupport/screen/CScreenshotAssetLibraryLoader.h"
#include "remotesupport/screen/IScreenshotLoader.h"

namespace oxremotesupport {

class CScreenshotLoaderiOS : public IScreenshotLoader {
 public:
  // The watcher is made with these when it is first needed.
  explicit CScreenshotLoaderiOS(CScreenshotAssetLibraryLoader::Collaborators collaborators = {});
  ~CScreenshotLoaderiOS() override;

  void Load() override;

  // The watcher; empty before the first Load.
  std::shared_ptr<CScreenshotAssetLibraryLoader> AssetLibraryLoader() const;

 protected:
  void Disarm(const std::weak_ptr<void>& receiver) override;

 private:
  const CScreenshotAssetLibraryLoader::Collaborators m_collaborators;
  mutable std::mutex m_mutex;
  std::shared_ptr<CScreenshotAssetLibraryLoader> m_assetLoader;
};

std::shared_ptr<IScreenshotLoader> GetScreenshotLoader();

}  // namespace oxremotesupport
