#pragma once
// The reconnect token of a session's connection parameters, valid for a
// time after its creation: its number as decimal text in UTF-16LE bytes
// without terminator. The creation time is read from a text such as
// "20240102T030405" (an optional fraction may follow); the current time comes
// from a UTC clock, in whole seconds.

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstdint>
#include <memory>
#include <string>

#include "authentication/IHashedTokenInformation.h"
#include "network/session/CConnectParam.h"

namespace oxhelper {
class IUtcClock;
}

namespace oxshared {

class ReconnectTokenInformation : public oxauthentication::ITimedHashedTokenInformation {
 public:
  // An unreadable creation time stays not-a-date-time (logged at level 100).
  // Without a clock, the process's UTC clock.
  ReconnectTokenInformation(std::shared_ptr<CConnectParam> holder, std::uint32_t senderID,
                            const std::wstring& creationTimeText, boost::posix_time::time_duration validityDuration,
                            std::shared_ptr<oxhelper::IUtcClock> clock);

  bool HasToken() const override;
  oxhelper::CByteArrayWrapper GetToken() override;
  std::uint32_t GetSenderID() const override { return m_senderID; }
  boost::posix_time::ptime GetTokenCreationTime() const override { return m_creationTime; }
  boost::posix_time::time_duration GetTokenValidityDuration() const override { return m_validityDuration; }
  boost::posix_time::ptime GetCurrentTime() const override;

 private:
  std::shared_ptr<CConnectParam> m_holder;
  std::uint32_t m_senderID;
  boost::posix_time::ptime m_creationTime;
  boost::posix_time::time_duration m_validityDuration;
  std::shared_ptr<oxhelper::IUtcClock> m_clock;
};

}  // namespace oxshared
