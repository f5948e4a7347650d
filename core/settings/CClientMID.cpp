/*
 * Connects the MID base class to the settings object and assembles a ready MID. Each override
 * moves a single value between the settings and the base class, so the persistent state lives in
 * the settings. The factory picks the generation-0 provider by edition and hands one shared MAC
 * address selection to the MID and both providers.
 */
#include "core/settings/CClientMID.h"

#include "core/runtime/Edition.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/MIDHandling.h"

namespace oxnetwork {

namespace keys = oxhelper::GlobalSettingsKeys;

CClientMID::CClientMID(std::shared_ptr<oxhelper::MACAddressSelection> selection,
                       std::shared_ptr<oxhelper::IRebootHash> rebootHash,
                       std::shared_ptr<oxhelper::IIdentitySettings> settings)
    : MID(std::move(selection), std::move(rebootHash)), m_settings(std::move(settings)) {}

std::uint32_t CClientMID::GetForceUpdate() { return m_settings->GetUInt(keys::MIDForceUpdate); }

// The braces fix the stored value as a signed 32-bit integer, although the flag is read back
// unsigned.
void CClientMID::ClearForceUpdate() { m_settings->SetProperty(keys::MIDForceUpdate, std::int32_t{0}); }

void CClientMID::LoadVersion() { SetVersion(m_settings->GetInt(keys::MIDVersion)); }

// The result is true whenever SetProperty returns; its outcome is not examined.
bool CClientMID::SaveVersion() {
  m_settings->SetProperty(keys::MIDVersion, std::int32_t{GetVersion()});
  return true;
}

void CClientMID::OnClientICChanged(const std::wstring& /*name*/, int /*value*/) { RefreshMIDv0(); }

std::int32_t CClientMID::GetBetaVersion() { return m_settings->GetInt(keys::MIDBetaVersion); }

std::shared_ptr<CClientMID> CreateClientMID(std::shared_ptr<oxhelper::IIdentitySettings> settings) {
  auto selection = std::make_shared<MACAddressSelectioniOS>();
  auto rebootHash = std::make_shared<oxhelper::RebootHashiOS>();
  auto mid = std::make_shared<CClientMID>(selection, rebootHash, std::move(settings));
  // The single-version app (edition 23) keeps the plain generation-0 text.
  if (oxhelper::GetEdition() == 23) {
    mid->AddMIDHandling(std::make_shared<oxhelper::MIDHandlingiOS>(selection));
  } else {
    mid->AddMIDHandling(std::make_shared<oxhelper::MIDHandlingOemCompatibility<oxhelper::MIDHandlingiOS>>(selection));
  }
  // Added after the generation-0 provider, whichever of the two was chosen above.
  mid->AddMIDHandling(std::make_shared<oxhelper::MIDHandlingiOSV1>(selection));
  return mid;
}

}  // namespace oxnetwork
