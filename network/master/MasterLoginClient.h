#pragma once
// The login at the master with the device's keys: pending key uploads go
// first ("SetPublicKey", then "SetSignatureKey"), then the login request. A
// login answer that sends the device to a keep-alive server stores what it
// carries for the network side (UDP ping destinations, VPN address, gateway,
// the device ID) and checks the master's hash of the device's key: once per
// client a mismatch uploads both keys anew and logs in again. The result
// callback runs exactly once.
//
// A client is held by shared pointer; each pending request holds it.

#include "core/runtime/ProxyOptions.h"
#include "network/master/CMasterConnectorAsio.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace oxnetwork {

// What the login needs of the OS-session table: the device ID that the
// current OS session's processes are to be told.
class IOSSessionTable {
 public:
  virtual ~IOSSessionTable() = default;
  virtual void SetWendrakeIDForCurrentSession(std::uint32_t wendrakeId) = 0;
};

class MasterLoginClient : public std::enable_shared_from_this<MasterLoginClient> {
 public:
  using LoginUserResponse = Oxbrindle_ClientFunctions::CMasterConnectorAsio::LoginUserResponse;
  using ResultCallback = std::function<void(const LoginUserResponse&)>;
  using Continuation = std::function<void(bool uploaded)>;

  static constexpr std::uint32_t kExportBufferLength = 1024;
  static constexpr std::int32_t kStatusMasterConnectFailed = 7;

  // Puts the application's login list into the builder slot and starts a new
  // client with the current proxy options.
  static void StartLogin(ResultCallback callback);
  static std::shared_ptr<MasterLoginClient> Create(ResultCallback callback,
                                                   std::optional<oxhelper::ProxyOptions> proxy);

  // The OS-session table (registered by the network start; empty removes).
  static void SetOSSessionTable(std::shared_ptr<IOSSessionTable> table);

  void Start();
  void UploadKeys(Continuation continuation);
  void SetPublicKey(Continuation continuation);
  void HandleSetPublicKey(std::int32_t status, Continuation continuation);
  void SetSignatureKey(Continuation continuation);
  void HandleKeysUploaded(bool uploaded);
  void HandleLoginUserAnswer(const LoginUserResponse& answer);

 private:
  MasterLoginClient(ResultCallback callback, std::optional<oxhelper::ProxyOptions> proxy);
  // Exports and uploads one key; `done` gets the status (2 when the export failed).
  void UploadKey(bool signatureKey, std::function<void(std::int32_t)> done);
  void SendLogin();
  void StoreLoginValues(const LoginUserResponse& answer);
  void Deliver();

  bool m_mayRenewKeys = true;
  LoginUserResponse m_response;
  ResultCallback m_callback;
  std::optional<oxhelper::ProxyOptions> m_proxy;
};

}  // namespace oxnetwork
