#pragma once
// The incoming-connections log as the session statistics reach it: when an
// incoming session whose partner data arrived ends, its statistics hand one
// line's values to the registered log, which writes the line when the machine
// setting "LogIncomingConnections" is on. While none is registered the line is
// not written.
//
// The texts are passed as they are; the log decides how they are written.
// The times are UTC.

#include <cstdint>
#include <memory>
#include <string>

#include <boost/date_time/posix_time/ptime.hpp>

namespace oxnetwork {

class IIncomingConnectionLog {
 public:
  virtual ~IIncomingConnectionLog() = default;
  // directory: where "Connections_incoming.txt" lies; partnerId: the partner's
  // device ID in decimal; userText: the line's fifth field (empty on this
  // platform); partnerText3: its second field; connectionKind: the number
  // whose connection-type name is the sixth field; partnerText1 and
  // partnerText2: the seventh and eighth fields.
  virtual void WriteIncomingConnectionLine(const std::wstring& directory, const std::wstring& partnerId,
                                           const std::wstring& userText, const std::wstring& partnerText3,
                                           const boost::posix_time::ptime& start, const boost::posix_time::ptime& end,
                                           std::int32_t connectionKind, const std::wstring& partnerText1,
                                           const std::wstring& partnerText2) = 0;
};

// Registration (null removes); the getter gives the registered log or null.
void SetIncomingConnectionLog(std::shared_ptr<IIncomingConnectionLog> log);
std::shared_ptr<IIncomingConnectionLog> GetIncomingConnectionLog();

}  // namespace oxnetwork
