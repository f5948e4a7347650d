// Answer bytes of a master through the key answers and, as a login answer,
// into the login client that stores what it carries for the network side.
// Properties: a key answer holds a key only with status 1, and then exactly
// the answer's binary tail; a stored login answer leaves only what it may:
// the VPN address only as a real IPv4 address, the device ID only when the
// answer's is positive (a negative one is refused), the gateway of a device
// on the built-in servers never, the UDP ping destinations as they came; and
// the login's result arrives once.
#include "core/settings/AsioSettings.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/MachineSettings.h"
#include "core/settings/OwnWendrakeID.h"
#include "encryption/crypto/CEncryption.h"
#include "fuzz/FuzzSupport.h"
#include "network/master/CMasterConnectorAsio.h"
#include "network/master/MasterLoginClient.h"
#include "network/records/MasterResponse.h"
#include "platform/AppHome.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace oxfuzz::master_login_store_fuzz {

namespace {

namespace fs = std::filesystem;
using Oxbrindle_ClientFunctions::CMasterConnectorAsio;

constexpr std::uint32_t kMasterLoginStoreOwnId = 4242;

std::shared_ptr<oxnetwork::MachineSettings> MasterLoginStoreSettings() {
  static const std::shared_ptr<oxnetwork::MachineSettings> settings = [] {
    const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    oxplatform::AppHome::SetRoot(base / ("ox-fuzz-master-login-store-" + std::to_string(::getpid())));
    // The device's keys, so that the answer can carry their hash and no
    // key upload (a master request) follows.
    oxhelper::CEncryption::GeneratePrivateKeys();
    auto made = std::make_shared<oxnetwork::MachineSettings>();
    oxnetwork::SetGlobalMachineSettings(made);
    return made;
  }();
  return settings;
}

template <class Record>
void CheckKeyAnswer(const Record& record, const oxhelper::MasterResponse& response) {
  if (record.status < 1 || record.status > 3) std::abort();
  if (record.status != 1 && !record.key.empty()) std::abort();
  if (record.status == 1 && record.key != response.binary) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging();
  (void)quiet;
  if (size > 1 << 16) return 0;
  const std::shared_ptr<oxnetwork::MachineSettings> settings = MasterLoginStoreSettings();
  const oxhelper::MasterResponse response = oxhelper::MasterResponse::Parse(data, size);
  CheckKeyAnswer(CMasterConnectorAsio::ParseGetPublicKeyResponse(response), response);
  CheckKeyAnswer(CMasterConnectorAsio::ParseGetSignatureKeyResponse(response), response);

  // The stored values before the answer.
  namespace GK = oxhelper::GlobalSettingsKeys;
  namespace MK = oxnetwork::MachineSettingsKeys;
  // (A gateway name set makes the device one on a custom server: that flag after it.)
  settings->SetProperty(GK::Gatewayname, std::wstring(L"gateway.before"), false, oxhelper::ChangedByLogic);
  settings->SetProperty(GK::Uses_CustomServer, false, false, oxhelper::ChangedByLogic);
  settings->SetProperty(MK::VPN_IP, std::int32_t{0}, false, oxhelper::ChangedByLogic);
  oxhelper::SetOwnWendrakeID(*settings, kMasterLoginStoreOwnId, L"");

  CMasterConnectorAsio::LoginUserResponse answer = CMasterConnectorAsio::ParseLoginResponse(response);
  answer.keyHash = oxhelper::CEncryption::GetOwnKeyHash();
  if (answer.keyHash == 0) return 0;  // no keys: the login would upload them
  int results = 0;
  const auto client = oxnetwork::MasterLoginClient::Create(
      [&results](const CMasterConnectorAsio::LoginUserResponse&) { ++results; }, std::nullopt);
  client->HandleLoginUserAnswer(answer);
  if (results != 1) std::abort();

  if (settings->GetString(GK::Gatewayname) != L"gateway.before") std::abort();
  const std::int32_t vpn = settings->GetInt(MK::VPN_IP);
  if (answer.status != 2 || answer.vpnAddress.empty()) {
    if (vpn != 0) std::abort();
  } else if (vpn != 0) {
    in_addr address{};
    const std::string text(answer.vpnAddress.begin(), answer.vpnAddress.end());
    if (inet_pton(AF_INET, text.c_str(), &address) != 1 || static_cast<std::int32_t>(address.s_addr) != vpn) {
      std::abort();
    }
  }
  const std::uint32_t own = oxhelper::GetOwnWendrakeID();
  const bool newId = answer.status == 2 && answer.clientIdForServers > 0;
  if (own != (newId ? static_cast<std::uint32_t>(answer.clientIdForServers) : kMasterLoginStoreOwnId)) std::abort();
  if (answer.status == 2 && !answer.udpPingDestination1.empty() &&
      settings->GetString(oxasiolib::AsioSettingsKeys::UDPPingdestination1) != answer.udpPingDestination1) {
    std::abort();
  }
  return 0;
}

}  // namespace oxfuzz::master_login_store_fuzz
