#pragma once
// The network side's MID: keeps the force-update flag and the generations in
// the machine settings (MIDForceUpdate, MIDVersion, MIDBetaVersion), and the
// set-up that builds it with this platform's providers.

#include "core/settings/IIdentitySettings.h"
#include "core/settings/MID.h"

#include <memory>
#include <string>

namespace oxnetwork {

// The phone offers no choice of MAC addresses: Select does nothing.
class MACAddressSelectioniOS : public oxhelper::MACAddressSelection {
 public:
  void Select() override {}
};

class CClientMID : public oxhelper::MID {
 public:
  CClientMID(std::shared_ptr<oxhelper::MACAddressSelection> selection,
             std::shared_ptr<oxhelper::IRebootHash> rebootHash,
             std::shared_ptr<oxhelper::IIdentitySettings> settings);

  // MIDForceUpdate.
  std::uint32_t GetForceUpdate() override;
  // MIDForceUpdate := 0.
  void ClearForceUpdate() override;
  // Applies MIDVersion with SetVersion (0 and 1 kept, anything else stored as 0).
  void LoadVersion() override;
  // MIDVersion := the generation in use.
  bool SaveVersion() override;
  // MIDBetaVersion.
  std::int32_t GetBetaVersion() override;

  // The handler of changes of "ClientIC" (name and value are not used): the
  // generation-0 identifier is computed again and MIDVersion written.
  void OnClientICChanged(const std::wstring& name, int value);

 private:
  std::shared_ptr<oxhelper::IIdentitySettings> m_settings;
};

// The MID with the generation-0 provider (MIDHandlingiOS with the OEM and scope
// hashes) and the generation-1 provider, over the given settings. The caller
// publishes it, connects OnClientICChanged to changes of ClientIC and calls Initialize.
std::shared_ptr<CClientMID> CreateClientMID(std::shared_ptr<oxhelper::IIdentitySettings> settings);

}  // namespace oxnetwork
