/*
 * Decides whether incoming remote-control sessions are recorded by passing an edition check,
 * obtaining a storage, loading it, reading up to three keys and closing it again. Each key is read
 * only when the one before it was present, and a missing key is logged rather than treated as an
 * error. A CException from loading, reading or closing is logged and does not reach the caller.
 */
#include "core/settings/AutoRecordingSettings.h"

#include "core/runtime/CException.h"
#include "core/runtime/Edition.h"
#include "core/runtime/Logging.h"
#include "core/settings/SettingsStorageFactory.h"

namespace oxhelper {
namespace AutoRecordingSettings {
namespace RemoteControl {
namespace {

const std::wstring kPrefix = L"AutoRecordingSettings::RemoteControl::IsEnabledForIncoming: ";

void Log(const std::wstring& text, int level) {
  if (GetLogLevel() <= level) LogText(kPrefix + text, level);
}

void LogError(const std::wstring& text, const CException& e) {
  if (GetLogLevel() <= 300) LogException(kPrefix + text, e);
}

// Editions whose product does not carry the recorder.
bool IsEditionWithoutRecorder(std::uint32_t edition) {
  switch (edition) {
    case 2:
    case 3:
    case 5:
    case 6:
    case 10:
    case 11:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool IsEnabledForIncoming(bool& confirmationRequired, std::wstring& storagePath) {
  return IsEnabledForIncoming(confirmationRequired, storagePath,
                              [] { return CreateSystemWideStorageInterface(1, 1, std::wstring()); });
}

bool IsEnabledForIncoming(bool& confirmationRequired, std::wstring& storagePath, const StorageFactory& factory) {
  confirmationRequired = false;
  storagePath.clear();

  if (IsEditionWithoutRecorder(GetEdition())) {
    Log(L"Oxbrindle not installed, auto recording is disabled", 70);
    return false;
  }

  // Runs only after the edition check, so excluded editions create no storage. An empty factory
  // counts as no storage. This call stands outside the try blocks, so an exception from the
  // factory reaches the caller.
  std::shared_ptr<StorageInterface> storage = factory ? factory() : nullptr;
  if (!storage) {
    Log(L"CreateSystemWideStorageInterface returned no StorageInterface", 300);
    return false;
  }

  bool enabled = false;
  // Set only once BeginLoad has returned, so a storage that failed to load is not closed below.
  bool opened = false;
  // Marks that the enabled value and the path are already known. With 1 stored as enabled, an
  // exception while reading the path gives false, but one while reading the confirmation still
  // gives true with the path filled in.
  bool readingConfirm = false;
  try {
    storage->BeginLoad();
    opened = true;
    const std::optional<std::int32_t> enabledValue = storage->GetInt(kEnabledKey);
    if (!enabledValue) {
      Log(std::wstring(L"Storage-Key ") + kEnabledKey + L" not set", 70);
    } else {
      // Any non-zero value enables. A path that is not set does not undo this: the result is then
      // true with an empty storagePath, and the confirmation key is not read.
      enabled = *enabledValue != 0;
      const std::optional<std::wstring> path = storage->GetString(kStoragePathKey);
      if (!path) {
        Log(std::wstring(L"Storage-Key ") + kStoragePathKey + L" not set", 70);
      } else {
        storagePath = *path;
        readingConfirm = true;
        const std::optional<std::int32_t> confirm = storage->GetInt(kConfirmKey);
        if (!confirm) {
          Log(std::wstring(L"Storage-Key ") + kConfirmKey + L" not set", 70);
        } else {
          confirmationRequired = *confirm != 0;
        }
      }
    }
  } catch (const CException& e) {
    LogError(L"Error while accessing storage", e);
    // A failed read of the confirmation leaves the answer as it was read.
    if (!readingConfirm) enabled = false;
  }

  // Also runs after a failed read; an error while closing is logged and leaves the answer
  // unchanged.
  if (opened) {
    try {
      storage->Synchronize();  // closes the storage
    } catch (const CException& e) {
      LogError(L"Error while closing storage", e);
    }
  }

  if (enabled) {
    Log(L"Auto recording is enabled", 100);
    if (confirmationRequired) Log(L"... and confirmation is required", 100);
  }
  return enabled;
}

}  // namespace RemoteControl
}  // namespace AutoRecordingSettings
}  // namespace oxhelper
