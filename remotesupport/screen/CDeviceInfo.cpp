/*
 * Picks the iOS description and renders what it collects as JSON text. The setters all write into
 * one document by member name, so a repeated call overwrites instead of adding.
 */
#include "remotesupport/screen/CDeviceInfo.h"

#include <json/writer.h>

#include <string>

#include "core/runtime/StringConversion.h"
#include "remotesupport/screen/CDeviceInfoiOS.h"

namespace oxremotesupport {

std::shared_ptr<CDeviceInfo> CDeviceInfo::Create() { return std::make_shared<CDeviceInfoiOS>(); }

std::wstring CDeviceInfo::ToJson() {
  // Collects afresh on each call, so members set by hand beforehand can be overwritten.
  Collect();
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  Json::StyledWriter writer;
  const std::string text = writer.write(m_document);
#pragma GCC diagnostic pop
  return oxhelper::StringToWString(text);
}

void CDeviceInfo::SetResolution(std::int32_t width, std::int32_t height) {
  // A width of 1170 is stored as a string, whereas SetDpi stores a number.
  m_document[oxhelper::WStringToString(kResolutionWidth)] = std::to_string(width);
  m_document[oxhelper::WStringToString(kResolutionHeight)] = std::to_string(height);
}

void CDeviceInfo::SetDpi(std::int32_t dpi) { m_document[oxhelper::WStringToString(kDpi)] = Json::Int(dpi); }

void CDeviceInfo::SetString(const wchar_t* member, const std::wstring& value) {
  m_document[oxhelper::WStringToString(member)] = oxhelper::WStringToString(value);
}

}  // namespace oxremotesupport
