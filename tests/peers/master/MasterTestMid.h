#pragma once
// A machine identifier with fixed texts per generation, kept in memory, and
// its publication for one test.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "core/runtime/PlatformDescriptors.h"
#include "core/settings/MID.h"
#include "core/settings/MIDHandling.h"

namespace oxtest::mastertest {

class FixedMidProvider : public oxhelper::MIDHandling {
 public:
  FixedMidProvider(std::int32_t version, std::wstring text)
      : MIDHandling(nullptr), m_version(version), m_text(std::move(text)) {}
  std::wstring GetMID() override { return m_text; }
  std::int32_t GetMIDVersion() override { return m_version; }

 private:
  std::int32_t m_version;
  std::wstring m_text;
};

class FixedMidRebootHash : public oxhelper::IRebootHash {
 public:
  std::wstring GetRebootHash() override { return L"{boot}"; }
};

class TestMid : public oxhelper::MID {
 public:
  TestMid() : MID(nullptr, std::make_shared<FixedMidRebootHash>()) {}
  std::uint32_t GetForceUpdate() override { return forceUpdate; }
  void ClearForceUpdate() override { forceUpdate = 0; }
  void LoadVersion() override { SetVersion(version); }
  bool SaveVersion() override { return true; }
  std::int32_t GetBetaVersion() override { return 0; }

  std::uint32_t forceUpdate = 0;
  std::int32_t version = 0;
};

// Publishes a machine identifier with the given texts (generation to text)
// and current generation; removes it again at the end of the scope.
class PublishedMid {
 public:
  PublishedMid(const std::map<std::int32_t, std::wstring>& texts, std::int32_t version, std::uint32_t forceUpdate = 0)
      : mid(std::make_shared<TestMid>()) {
    mid->version = version;
    mid->forceUpdate = forceUpdate;
    for (const auto& [generation, text] : texts) mid->AddMIDHandling(std::make_shared<FixedMidProvider>(generation, text));
    mid->Initialize();
    oxhelper::MID::SetInstance(mid);
  }
  ~PublishedMid() { oxhelper::MID::SetInstance(nullptr); }
  std::shared_ptr<TestMid> mid;
};

}  // namespace oxtest::mastertest
