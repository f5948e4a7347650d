/*
 * Answers each request for the connection log's directory from the logger, caching nothing.
 */
#include "network/statistics/SessionStatisticsiOS.h"

#include "core/runtime/CLogging.h"

namespace oxnetwork {

std::wstring SessionStatisticsiOS::GetConnectionLogDirectory() {
  return oxhelper::CLogging::Instance().GetLogDirectory();
}

}  // namespace oxnetwork
