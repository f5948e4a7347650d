/*
 * Runs one login as a chain of callbacks. Start uploads the keys still marked as new,
 * HandleKeysUploaded then sends the login, and HandleLoginUserAnswer stores the answer's values
 * and compares key hashes. A first mismatch leads back through UploadKeys to a second login. The
 * paths end in Deliver, which hands m_response to the caller, so m_response must be filled before
 * it.
 */
#include "network/master/MasterLoginClient.h"

#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "core/settings/AsioSettings.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/MachineSettings.h"
#include "core/settings/OwnWendrakeID.h"
#include "encryption/crypto/CEncryption.h"
#include "network/connectivity/CProxyConfiguration.h"
#include "network/master/CMasterConnector.h"
#include "transport/keepalive/ProcessWideSlot.h"

#include <boost/format.hpp>

#include <arpa/inet.h>

#include <utility>
#include <vector>

namespace oxnetwork {
namespace {

using Oxbrindle_ClientFunctions::CMasterConnectorAsio;

std::shared_ptr<IOSSessionTable> LoginOSSessionTable() { return oxasiolib::ProcessWideSlot<IOSSessionTable>::Get(); }

}  // namespace

void MasterLoginClient::SetOSSessionTable(std::shared_ptr<IOSSessionTable> table) {
  oxasiolib::ProcessWideSlot<IOSSessionTable>::Set(std::move(table));
}

// The pointer from Create is dropped at the end of the statement; the client lives on through the
// `self` copies in its pending callbacks. The builder is set first so that it is in place before
// any request starts.
void MasterLoginClient::StartLogin(ResultCallback callback) {
  CMasterConnectorAsio::SetLoginBuilder(&Oxbrindle_ClientFunctions::CMasterConnector::LoginUser);
  Create(std::move(callback), GetCurrentProxyOptions())->Start();
}

std::shared_ptr<MasterLoginClient> MasterLoginClient::Create(ResultCallback callback,
                                                             std::optional<oxhelper::ProxyOptions> proxy) {
  // The constructor is private, so std::make_shared cannot reach it. The shared pointer must exist
  // before Start, which calls shared_from_this.
  return std::shared_ptr<MasterLoginClient>(new MasterLoginClient(std::move(callback), std::move(proxy)));
}

MasterLoginClient::MasterLoginClient(ResultCallback callback, std::optional<oxhelper::ProxyOptions> proxy)
    : m_callback(std::move(callback)), m_proxy(std::move(proxy)) {}

void MasterLoginClient::Start() {
  std::shared_ptr<MasterLoginClient> self = shared_from_this();
  UploadKeys([self](bool uploaded) { self->HandleKeysUploaded(uploaded); });
}

void MasterLoginClient::UploadKeys(Continuation continuation) {
  if (oxhelper::CEncryption::IsNewEncryptionKey()) {
    SetPublicKey(std::move(continuation));
  } else {
    // Without a new encryption key this step counts as done: status 1 moves on to the signature
    // key check. If that key is not new either, the continuation gets true with no request sent.
    HandleSetPublicKey(1, std::move(continuation));
  }
}

void MasterLoginClient::UploadKey(bool signatureKey, std::function<void(std::int32_t)> done) {
  std::vector<std::uint8_t> exported(kExportBufferLength);
  std::uint32_t length = kExportBufferLength;
  if (!oxhelper::CEncryption::ExportOwnPublicKey(signatureKey ? 1 : 0, exported.data(), length)) {
    done(2);
    return;
  }
  // Cuts the buffer to the exported length, so the unused rest of the 1024 bytes is not sent as
  // part of the key.
  exported.resize(length);
  std::shared_ptr<MasterLoginClient> self = shared_from_this();
  CMasterConnectorAsio::SetKey(
      signatureKey, exported,
      [self, signatureKey, done = std::move(done)](std::int32_t status) {
        // The "new" mark is cleared only once the master has accepted the key. After a failed
        // upload it stays set, and a later UploadKeys tries again.
        if (status == 1) {
          if (signatureKey) {
            oxhelper::CEncryption::SetNewSignatureKey(0);
          } else {
            oxhelper::CEncryption::SetNewEncryptionKey(0);
          }
        }
        done(status);
      },
      CMasterConnectorAsio::CurrentConnectionProtocol(), m_proxy);
}

void MasterLoginClient::SetPublicKey(Continuation continuation) {
  std::shared_ptr<MasterLoginClient> self = shared_from_this();
  UploadKey(false, [self, continuation = std::move(continuation)](std::int32_t status) {
    self->HandleSetPublicKey(status, continuation);
  });
}

void MasterLoginClient::HandleSetPublicKey(std::int32_t status, Continuation continuation) {
  // A failed encryption key upload ends the sequence; the signature key is then not tried.
  if (status != 1) {
    continuation(false);
  } else if (oxhelper::CEncryption::IsNewSignatureKey()) {
    SetSignatureKey(std::move(continuation));
  } else {
    continuation(true);
  }
}

void MasterLoginClient::SetSignatureKey(Continuation continuation) {
  // No `self` is needed in this lambda, because UploadKey's own request callback holds the client.
  UploadKey(true, [continuation = std::move(continuation)](std::int32_t status) { continuation(status == 1); });
}

void MasterLoginClient::SendLogin() {
  std::shared_ptr<MasterLoginClient> self = shared_from_this();
  CMasterConnectorAsio::LoginUser([self](const LoginUserResponse& answer) { self->HandleLoginUserAnswer(answer); },
                                  CMasterConnectorAsio::CurrentConnectionProtocol(), m_proxy);
}

void MasterLoginClient::HandleKeysUploaded(bool uploaded) {
  if (uploaded) {
    SendLogin();
    return;
  }
  m_response.status = kStatusMasterConnectFailed;
  Deliver();
}

void MasterLoginClient::Deliver() {
  // The callback is not cleared here, so its single run depends on each path calling Deliver once.
  if (m_callback) m_callback(m_response);
}

// Empty fields leave the stored settings as they are; without machine settings nothing is stored.
void MasterLoginClient::StoreLoginValues(const LoginUserResponse& answer) {
  const std::shared_ptr<MachineSettings> settings = GetGlobalMachineSettings();
  if (!settings) return;
  const auto store = [&](const wchar_t* key, const SettingsValue& value) {
    settings->SetProperty(key, value, false, oxhelper::ChangedByLogic);
  };
  if (!answer.udpPingDestination1.empty()) {
    store(oxasiolib::AsioSettingsKeys::UDPPingdestination1, answer.udpPingDestination1);
  }
  if (!answer.udpPingDestination2.empty()) {
    store(oxasiolib::AsioSettingsKeys::UDPPingdestination2, answer.udpPingDestination2);
  }
  if (!answer.vpnAddress.empty()) {
    in_addr address{};
    const std::string text = oxhelper::WStringToString(answer.vpnAddress);
    if (inet_pton(AF_INET, text.c_str(), &address) == 1) {
      store(MachineSettingsKeys::VPN_IP, static_cast<std::int32_t>(address.s_addr));
    } else {
      // No failure value of the parser goes into the setting.
      oxhelper::LogFormatted(boost::wformat(L"MasterLoginClient: VPN address '%1%' is no IPv4 address") %
                                 answer.vpnAddress,
                             300);
    }
  }
  if (!answer.gatewayName.empty() && settings->GetBool(oxhelper::GlobalSettingsKeys::Uses_CustomServer)) {
    store(oxhelper::GlobalSettingsKeys::Gatewayname, answer.gatewayName);
  }
  // A negative ID would turn into a huge one in the unsigned cast below: -1 would become
  // 4294967295. Zero is skipped without a log entry.
  if (answer.clientIdForServers < 0) {
    oxhelper::LogFormatted(boost::wformat(L"MasterLoginClient: device ID %1% for the servers out of range, not stored") %
                               answer.clientIdForServers,
                           300);
  } else if (answer.clientIdForServers != 0) {
    oxhelper::SetOwnWendrakeID(*settings, static_cast<std::uint32_t>(answer.clientIdForServers), L"");
    if (std::shared_ptr<IOSSessionTable> table = LoginOSSessionTable()) {
      // The table gets the ID as read back from the settings, so this has to follow
      // SetOwnWendrakeID.
      table->SetWendrakeIDForCurrentSession(static_cast<std::uint32_t>(settings->GetCachedClientID()));
    }
  }
}

void MasterLoginClient::HandleLoginUserAnswer(const LoginUserResponse& answer) {
  // Kept before any further step, so that a failed key renewal still delivers this answer, with
  // its status 2.
  m_response = answer;
  if (answer.status != 2) {
    Deliver();
    return;
  }
  StoreLoginValues(answer);
  const std::int32_t ownHash = oxhelper::CEncryption::GetOwnKeyHash();
  // A hash of 0 in the answer does not count as a match, even if the own hash is 0 too.
  if (answer.keyHash != 0 && answer.keyHash == ownHash) {
    Deliver();
  } else if (m_mayRenewKeys) {
    // Cleared before the new round, so a second mismatch takes the last branch instead of looping:
    // at most two logins per Start.
    m_mayRenewKeys = false;
    oxhelper::LogText(L"Updating Keys on Login", 100);
    // Both marks must be set before UploadKeys, which would otherwise skip the keys and report
    // success.
    oxhelper::CEncryption::SetNewEncryptionKey(1);
    oxhelper::CEncryption::SetNewSignatureKey(1);
    std::shared_ptr<MasterLoginClient> self = shared_from_this();
    UploadKeys([self](bool uploaded) {
      if (uploaded) {
        self->SendLogin();
      } else {
        self->Deliver();
      }
    });
  } else {
    // SH is the hash from the answer, MH the device's own. The login is still delivered with its
    // status unchanged.
    oxhelper::LogFormatted(boost::wformat(L"MC.Login.WrongKey SH=%1% MH=%2%") % answer.keyHash % ownHash, 300);
    Deliver();
  }
}

}  // namespace oxnetwork
