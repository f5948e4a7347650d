#pragma once
// Machine settings over an in-memory storage, published for the network side
// and removed again at the end of the test.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/runtime/SettingsValue.h"
#include "core/settings/MachineSettings.h"
#include "tests/core/settings/RecordingStorage.h"

namespace oxtest::networksettings {

class PublishedMachineSettings {
 public:
  PublishedMachineSettings() : storage(std::make_shared<oxtest::RecordingStorage>()) {}
  ~PublishedMachineSettings() { oxnetwork::SetGlobalMachineSettings(nullptr); }

  // Values put before Load are what the storage holds at start.
  void Put(const std::wstring& name, SettingsValue value) { storage->Put(name, std::move(value)); }

  std::shared_ptr<oxnetwork::MachineSettings> Load() {
    settings = std::make_shared<oxnetwork::MachineSettings>();
    settings->SetStorageFactory([s = storage] { return s; });
    EXPECT_EQ(settings->Initialize(0, 0), 1);
    oxnetwork::SetGlobalMachineSettings(settings);
    return settings;
  }

  std::shared_ptr<oxtest::RecordingStorage> storage;
  std::shared_ptr<oxnetwork::MachineSettings> settings;
};

}  // namespace oxtest::networksettings
