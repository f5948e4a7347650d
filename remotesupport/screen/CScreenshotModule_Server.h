#pragma once
// The screenshot module (type 12): the partner's RS 48 asks the user, with a
// line in the session's chat view (and a notification while the application
// is in the background), to take a screenshot; the process's screenshot
// loader watches the photo library and hands the next screenshot the user
// takes to ReceivedScreenshot, which sends it to the partner as PNG in RS 49
// on the module's stream (21). One RS 49 per request: with the screenshot
// (result 1), or with result 2 after a library error.
//
// Threads: ProcessCommand runs on the session's strand; ReceivedScreenshot on
// the thread the photo library searches on (it reads only the atomic run
// state, and the session posts the send to its strand).

#include <cstdint>
#include <memory>

#include "remotesupport/RSModule.h"
#include "remotesupport/screen/IReceiveScreenshotFromSystem.h"
#include "remotesupport/screen/IScreenshotLoader.h"

namespace oxremotesupport {

class CScreenshotModule_Server : public RSModule, public IReceiveScreenshotFromSystem {
 public:
  static constexpr std::int32_t kModuleType = 12;
  static constexpr std::uint32_t kStreamType = 21;
  // RS 49's fixed parameter 5, sent with every PNG.
  static constexpr std::int32_t kImageFormat = 2;

  // Without a loader the process's is taken.
  CScreenshotModule_Server(std::uint32_t flagsA, std::uint32_t flagsB, std::weak_ptr<RSModuleManager_Base> manager,
                           std::shared_ptr<IScreenshotLoader> loader = {});
  ~CScreenshotModule_Server() override;

  std::uint32_t GetStreamType() const override { return kStreamType; }
  bool ProcessCommand(const CommandPtr& command, const SessionPtr& session) override;
  bool init(const SessionPtr& session) override;
  bool start(const SessionPtr& session) override;
  bool stop(const SessionPtr& session) override;

  // The chat-view line, then the search with this module as receiver.
  void RequestScreenshot(const SessionPtr& session);
  void ReceivedScreenshot(const oxhelper::ByteArrayTuple& image, std::int32_t width, std::int32_t height,
                          long error) override;

  const std::shared_ptr<IScreenshotLoader>& GetLoader() const { return m_loader; }

 private:
  const std::shared_ptr<IScreenshotLoader> m_loader;
};

}  // namespace oxremotesupport
