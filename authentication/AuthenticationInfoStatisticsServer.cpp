/*
 * Collects the statistics in two protobuf messages, m_try for the current attempt and m_record for
 * the whole login. The setters write to one or the other, and NewTry appends the current try to
 * the record and empties it. SendStatistics closes the last try, adds the core data, sends the
 * record and clears it. Values of a try must therefore be set before the NewTry that closes it.
 */
#include "authentication/AuthenticationInfoStatisticsServer.h"

#include <boost/format.hpp>

#include <cstdint>
#include <limits>
#include <memory>

#include "core/bandwidth/IStatisticsEventSender.h"
#include "core/runtime/Logging.h"
#include "statistics/AuthenticationRetValueType.pb.h"
#include "statistics/AuthenticationTypes.pb.h"
#include "statistics/ClientStatisticsEvent.h"
#include "statistics/GenericCoreData.pb.h"

namespace oxshared {

namespace {

namespace ev = oxstatisticsevents;

// Whether the value is one of the enumeration's; logs the value otherwise.
bool Recordable(std::int64_t value, bool (*isValid)(int)) {
  // The range check must come before the cast, because isValid takes an int. An unsigned
  // 4294967295 would otherwise become -1 and be judged as that value.
  if (value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max() &&
      isValid(static_cast<int>(value))) {
    return true;
  }
  oxhelper::LogFormatted(boost::wformat(L"AuthenticationInfoStatisticsServer: value %1% not recorded") % value, 200);
  return false;
}

}  // namespace

void AuthenticationInfoStatisticsServer::SendStatistics(std::uint32_t connectionID, std::uint32_t partnerID,
                                                        std::uint32_t result) {
  if (Recordable(result, ev::AuthenticationRetValueType_IsValid)) {
    m_record.set_result(static_cast<ev::AuthenticationRetValueType>(result));
  }
  // Appends the last try, which no later attempt closes. Without this call it would be missing
  // from the record and remain in m_try.
  NewTry();
  m_record.set_partnerrequestvalue(connectionID);
  m_record.set_partnerwendrakeid(partnerID);
  ev::GenericCoreData* coreData = m_record.mutable_coredata();
  // Without a sender the core data is still present in the record, but empty.
  if (const std::shared_ptr<oxhelper::IStatisticsEventSender> sender = oxhelper::GetStatisticsEventSender()) {
    sender->FillCoreData(*coreData);
  }
  oxclientbase::kEventShLoginSrv.Send(m_record);
  m_sent = true;
  // After this GetRecord returns an empty record, while WasSent stays true.
  m_record.Clear();
}

void AuthenticationInfoStatisticsServer::SetRejectReason(std::int32_t reason) {
  if (Recordable(reason, ev::AuthenticationInfosServer_LoginResult_IsValid)) {
    m_record.set_loginresult(static_cast<ev::AuthenticationInfosServer_LoginResult>(reason));
  }
}

void AuthenticationInfoStatisticsServer::SetMaxAttempts(std::uint32_t count) {
  // The first attempt is not a retry, so 5 attempts are stored as 4 retries.
  m_record.set_allowedretries(static_cast<std::int32_t>(count - 1));
}

void AuthenticationInfoStatisticsServer::SetAuthenticationType(oxauthentication::AuthenticationType type) {
  if (Recordable(type, ev::AuthenticationTypes_IsValid)) m_try.set_authenticationtype(static_cast<ev::AuthenticationTypes>(type));
}

void AuthenticationInfoStatisticsServer::SetRemainingAttempts(std::uint32_t count) { m_try.set_remainingattempts(count); }

void AuthenticationInfoStatisticsServer::SetRetryInfoType(oxauthentication::AddRetryInfoType type) {
  if (Recordable(type, ev::AuthenticationTryServer_RetryInfo_IsValid)) {
    m_try.set_retryinfo(static_cast<ev::AuthenticationTryServer_RetryInfo>(type));
  }
}

void AuthenticationInfoStatisticsServer::SetPasswordKind(std::int32_t kind) {
  if (Recordable(kind, ev::AuthenticationTryServer_PasswordSource_IsValid)) {
    m_try.set_passwordsource(static_cast<ev::AuthenticationTryServer_PasswordSource>(kind));
  }
}

void AuthenticationInfoStatisticsServer::SetBlockDuration(std::uint32_t seconds) { m_record.set_blockseconds(seconds); }

void AuthenticationInfoStatisticsServer::SetBlockCount(std::uint32_t count) { m_record.set_failedattempts(count); }

void AuthenticationInfoStatisticsServer::SetOfferedTypes(const std::vector<oxauthentication::AuthenticationType>& types) {
  // Types are checked one by one, so an unknown type is left out while the others are still
  // recorded.
  for (const oxauthentication::AuthenticationType type : types) {
    if (Recordable(type, ev::AuthenticationTypes_IsValid)) m_record.add_offeredtypes(static_cast<ev::AuthenticationTypes>(type));
  }
}

void AuthenticationInfoStatisticsServer::SetAcceptedPasswordIndex(std::uint32_t index) {
  m_try.set_matchedpasswordindex(index);
}

void AuthenticationInfoStatisticsServer::SetPasswordCount(std::uint32_t count) { m_try.set_passwordcount(count); }

void AuthenticationInfoStatisticsServer::NewTry() {
  // A try that serializes to no bytes is not appended. This lets the loop call NewTry before the
  // first attempt as well, without leaving an empty entry in the record.
  if (m_try.ByteSizeLong() == 0) return;
  *m_record.add_tries() = m_try;
  m_try.Clear();
}

}  // namespace oxshared
