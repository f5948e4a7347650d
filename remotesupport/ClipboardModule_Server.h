#pragma once
// The clipboard module (type 4): the partner sends its clipboard text on the
// module's stream (type 15) as a stream command of type 11 whose parameter 0
// holds the text; the module tells the session's hub (event 1045, so that the
// user sees a notice) and hands the text to the GUI side's clipboard. It
// provides one feature, the extended clipboard (1), negotiated with RS 20 and
// RS 22.
//
// Threads: commands arrive on the session's strand; the receiver is set from
// the GUI side and held weakly under a mutex, never called under it.

#include <cstdint>
#include <memory>
#include <mutex>

#include "remotesupport/IClipboardUIReceiver.h"
#include "remotesupport/ProvidedFeatureHelper.h"
#include "remotesupport/ProvidedFeatureModuleServer.h"

namespace oxremotesupport {

class ClipboardModule_Server
    : public ProvidedFeatureModuleServer<ProvidedFeatures::ModuleClipboard, ClipboardProvidedFeatureHelper> {
 public:
  static constexpr std::int32_t kModuleType = 4;
  static constexpr std::uint32_t kStreamType = 15;
  static constexpr std::uint8_t kCommandClipboard = 11;
  static constexpr std::uint8_t kParamText = 0;
  static constexpr std::int32_t kExtendedClipboard = 1;

  ClipboardModule_Server(std::uint32_t flagsA, std::uint32_t flagsB, std::weak_ptr<RSModuleManager_Base> manager);

  bool ProcessStreamCommand(const CommandPtr& command, const SessionPtr& session) override;
  std::uint32_t GetStreamType() const override { return kStreamType; }
  bool ProcessCommand(const CommandPtr& command, const SessionPtr& session) override;
  // Asks the session for the module's stream.
  bool init(const SessionPtr& session) override;

  void SetClipboardUIReceiver(std::weak_ptr<IClipboardUIReceiver> receiver);
  // The partner's clipboard text (stream command 11).
  void Received_Clipboard(const oxhelper::BCommand& command, const SessionPtr& session);

 private:
  std::mutex m_receiverMutex;
  std::weak_ptr<IClipboardUIReceiver> m_receiver;
};

}  // namespace oxremotesupport
