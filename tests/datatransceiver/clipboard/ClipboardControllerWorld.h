#pragma once
// A clipboard controller on a pasteboard of the test's own: its legacy
// clipboard reads and writes that pasteboard (counting the reads), its change
// listener's platform part records Start and Stop, and its one-second pause
// runs on a manual clock whose timers complete when the test drains the
// world's service. Plus a recording clipboard instance for the controller's
// handler side.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "core/runtime/CFRefHolder.h"
#include "core/runtime/Logging.h"
#include "core/runtime/NSStringNewlines.h"
#include "datatransceiver/clipboard/ClipboardChangeListener.h"
#include "datatransceiver/clipboard/ClipboardController.h"
#include "datatransceiver/clipboard/IClipboardOperationHandler.h"
#include "datatransceiver/clipboard/LegacyClipboard.h"
#include "datatransceiver/clipboard/LegacyClipboardImpliOS.h"
#include "platform/Pasteboard.h"
#include "support/ManualClock.h"
#include "tests/datatransceiver/clipboard/RecordingClipboardParts.h"

namespace oxtest::datatransceiver::clipboard {

// Every line is logged while it lives.
class VerboseClipboardLines {
 public:
  VerboseClipboardLines() : m_level(oxhelper::GetLogLevel()) { oxhelper::SetLogLevel(50); }
  ~VerboseClipboardLines() { oxhelper::SetLogLevel(m_level); }
  VerboseClipboardLines(const VerboseClipboardLines&) = delete;
  VerboseClipboardLines& operator=(const VerboseClipboardLines&) = delete;

 private:
  const int m_level;
};

// The pasteboard's legacy clipboard, counting its reads.
class CountingLegacyClipboard : public oxdatatransceiver::LegacyClipboardImpliOS {
 public:
  explicit CountingLegacyClipboard(oxplatform::Pasteboard& pasteboard) : LegacyClipboardImpliOS(pasteboard) {}
  std::wstring GetText() override {
    ++reads;
    return LegacyClipboardImpliOS::GetText();
  }
  std::atomic<int> reads{0};
};

// A clipboard instance that records what the controller hands it; its
// transfers with the ids in `active` are running.
class RecordingClipboardHandler : public oxdatatransceiver::IClipboardOperationHandler {
 public:
  struct Sent {
    std::shared_ptr<oxdatatransceiver::ClipboardContent> content;
    oxhelper::ParticipantIdentifier origin;
    std::wstring text;
  };

  explicit RecordingClipboardHandler(oxhelper::ParticipantIdentifier participant) : m_participant(participant) {}

  void AbortAllTransfers() override {}
  bool SendClipboardContent(const std::shared_ptr<oxdatatransceiver::ClipboardSnapshot>&,
                            const std::shared_ptr<oxdatatransceiver::ClipboardContent>& content,
                            const oxhelper::ParticipantIdentifier& origin, const std::wstring& text) override {
    {
      std::lock_guard lock(m_mutex);
      m_sent.push_back({content, origin, text});
    }
    if (onSend) onSend();
    return true;
  }
  void ReceivedClipboardContent(const std::shared_ptr<oxdatatransceiver::ClipboardContent>& content) override {
    std::lock_guard lock(m_mutex);
    m_received.push_back(content);
  }
  oxhelper::ParticipantIdentifier GetParticipantIdentifier() const override { return m_participant; }
  bool IsTransferActive(std::uint32_t transferId) const override {
    std::lock_guard lock(m_mutex);
    return active.count(transferId) != 0;
  }
  bool GetOptionsFlagOne() const override { return true; }
  bool GetOptionsFlagTwo() const override { return true; }

  std::vector<Sent> SentTexts() const {
    std::lock_guard lock(m_mutex);
    return m_sent;
  }
  std::vector<std::shared_ptr<oxdatatransceiver::ClipboardContent>> Received() const {
    std::lock_guard lock(m_mutex);
    return m_received;
  }
  void SetActive(std::set<std::uint32_t> ids) {
    std::lock_guard lock(m_mutex);
    active = std::move(ids);
  }

  // Runs inside each send (on the controller's thread).
  std::function<void()> onSend;

 private:
  const oxhelper::ParticipantIdentifier m_participant;
  mutable std::mutex m_mutex;
  std::set<std::uint32_t> active;
  std::vector<Sent> m_sent;
  std::vector<std::shared_ptr<oxdatatransceiver::ClipboardContent>> m_received;
};

class ClipboardControllerWorld {
 public:
  ClipboardControllerWorld() : clock(ManualClock::Create()) {}
  ~ClipboardControllerWorld() {
    if (controller) controller->Shutdown();
  }
  ClipboardControllerWorld(const ClipboardControllerWorld&) = delete;
  ClipboardControllerWorld& operator=(const ClipboardControllerWorld&) = delete;

  // The controller with the world's parts (snapshots of the device's kind
  // unless `snapshotPlatform` is given), initialised.
  std::shared_ptr<oxdatatransceiver::ClipboardController> MakeController(
      oxdatatransceiver::ClipboardSnapshot::PlatformMaker snapshotPlatform = {}) {
    oxdatatransceiver::ClipboardController::Collaborators collaborators;
    collaborators.makeLegacyClipboard = [this] {
      return std::make_shared<oxdatatransceiver::LegacyClipboard>(legacy);
    };
    collaborators.makeChangeListener = [this] {
      return std::make_shared<oxdatatransceiver::ClipboardChangeListener>(
          [this] { return std::make_shared<RecordingListenerPlatform>(listenerCalls); });
    };
    collaborators.snapshotPlatform = std::move(snapshotPlatform);
    collaborators.service = &io;
    collaborators.timers = clock->Factory();
    controller = std::make_shared<oxdatatransceiver::ClipboardController>(std::move(collaborators));
    controller->Init();
    return controller;
  }

  void SetPasteboard(const std::wstring& text) { pasteboard.setString(oxhelper::StringWithWString(text)); }
  std::wstring PasteboardText() const { return oxhelper::WStringFrom(pasteboard.string()); }

  // Runs the timers' completions that are due.
  void Drain() {
    io.restart();
    io.poll();
  }
  // The pause's second passes; its end is delivered.
  void EndPause() {
    clock->Advance(oxdatatransceiver::ClipboardController::ChangePause());
    Drain();
  }

  boost::asio::io_context io;
  std::shared_ptr<ManualClock> clock;
  oxplatform::Pasteboard pasteboard;
  std::shared_ptr<CountingLegacyClipboard> legacy = std::make_shared<CountingLegacyClipboard>(pasteboard);
  CallLog listenerCalls;
  // For the snapshots' platform parts a test makes (they live as long as the controller).
  CallLog snapshotCalls;
  std::shared_ptr<oxdatatransceiver::ClipboardController> controller;
};

}  // namespace oxtest::datatransceiver::clipboard
