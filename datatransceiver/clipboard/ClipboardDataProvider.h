#pragma once
// Offers a received clipboard content to the local clipboard and fetches
// its formats when the clipboard asks for them, through a platform data
// provider. The device has none: it places no received content on its
// clipboard, and a provider without one is finished at once.
#include <functional>
#include <memory>

namespace oxdatatransceiver {

class ClipboardContent;
class ClipboardSink;

// The platform's data provider.
class ClipboardDataProviderImpl {
 public:
  virtual ~ClipboardDataProviderImpl() = default;
  virtual void ProvideClipboardData(const std::weak_ptr<ClipboardSink>& sink,
                                    const std::shared_ptr<ClipboardContent>& content) = 0;
  virtual void StopActiveProviding(bool reset) = 0;
  virtual void Shutdown() = 0;
  virtual bool IsFinished() = 0;
};

class ClipboardDataProvider {
 public:
  // Makes the platform part; empty, or one that gives null: none.
  using PlatformMaker = std::function<std::shared_ptr<ClipboardDataProviderImpl>()>;

  explicit ClipboardDataProvider(const PlatformMaker& makePlatform = {});
  ClipboardDataProvider(const ClipboardDataProvider&) = delete;
  ClipboardDataProvider& operator=(const ClipboardDataProvider&) = delete;
  ~ClipboardDataProvider();

  void ProvideClipboardData(const std::weak_ptr<ClipboardSink>& sink,
                            const std::shared_ptr<ClipboardContent>& content);
  void StopActiveProviding(bool reset);
  void Shutdown();
  // True without a platform part.
  bool IsFinished();

 private:
  const std::shared_ptr<ClipboardDataProviderImpl> m_platform;
};

}  // namespace oxdatatransceiver
