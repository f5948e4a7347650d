#pragma once
// Providers of the MID texts of one generation each, and the parts they are
// built from.
//
//   generation 0: V0 identifier + "_iPhone" + "<" + OEM hash + scope hash
//   generation 1: lower case of "i" + V1 identifier + "<" + OEM hash + scope hash
//
// The OEM hash is 32 "~" unless the build is customised; the scope hash is the
// MD5 hex of the edition's scope name. Providers hold no state: each GetMID asks
// MachineIdentifiers again (which may write the keychain).

#include "core/settings/MID.h"

#include <memory>
#include <stdexcept>
#include <string>

namespace oxhelper {

// Set by customised builds; nothing in this program sets it.
bool GetCustomisedBuildFlag();
void SetCustomisedBuildFlag(bool customised);

// The MD5 of the UTF-8 form of the text as 32 lower-case hex digits (the
// digest of no bytes when the text cannot be converted).
std::wstring HashMIDPart(const std::wstring& text);
// HashMIDPart("Oxbrindle") in a customised build, else 32 "~".
std::wstring GetOemMIDHash();
// HashMIDPart of the scope name; the argument is not used.
std::wstring GetScopeMIDHash(int unused = 0);

class MIDScopeiOS {
 public:
  // The scope name of the running edition: 23 "OXED_SINGLE_VERSION_APP_IOS",
  // 21 "OXED_MKQ_IOS", 28 "OXED_QUORREL_IOS", 25 "OXED_GLIMMERKIT_IOS"; throws
  // std::logic_error for any other edition.
  static std::wstring GetScope();
};

class MIDHandling {
 public:
  explicit MIDHandling(std::shared_ptr<MACAddressSelection> selection) : m_macAddressSelection(std::move(selection)) {}
  virtual ~MIDHandling() = default;
  MIDHandling(const MIDHandling&) = delete;
  MIDHandling& operator=(const MIDHandling&) = delete;

  virtual std::wstring GetMID() = 0;
  virtual std::int32_t GetMIDVersion() = 0;

 protected:
  std::shared_ptr<MACAddressSelection> m_macAddressSelection;
};

// Generation 0: the V0 identifier and "_iPhone" (phone or tablet alike).
class MIDHandlingiOS : public MIDHandling {
 public:
  using MIDHandling::MIDHandling;
  std::wstring GetMID() override;
  std::int32_t GetMIDVersion() override { return 0; }
};

// The provider's text followed by "<", the OEM hash and the scope hash.
template <class Base>
class MIDHandlingOemCompatibility : public Base {
 public:
  using Base::Base;
  std::wstring GetMID() override { return Base::GetMID() + L"<" + GetOemMIDHash() + GetScopeMIDHash(); }
};

// Generation 1: "i", the V1 identifier, "<", the OEM hash and the scope hash, in
// lower case.
class MIDHandlingiOSV1 : public MIDHandling {
 public:
  using MIDHandling::MIDHandling;
  std::wstring GetMID() override;
  std::int32_t GetMIDVersion() override { return 1; }
};

}  // namespace oxhelper
