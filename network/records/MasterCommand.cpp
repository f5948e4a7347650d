/*
 * Collects the parameters of a master request in a sorted map and renders them as joined text, as
 * a masked log line or as the request body. The number and byte variants go through AddString,
 * which normalises key and value and marks the cached text as stale; ToString rebuilds it on the
 * next read. That cache changes inside const methods without a lock, so threads sharing one
 * command must synchronise even their reads.
 */
#include "network/records/MasterCommand.h"

#include <cstring>

#include "core/runtime/Base64.h"
#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"

namespace oxhelper {

// Folds A to Z alone, independent of the locale; other letters keep their case.
std::wstring MasterCommand::LowerKey(const std::wstring& key) {
  std::wstring lower = key;
  for (wchar_t& c : lower) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  return lower;
}

void MasterCommand::AddString(const std::wstring& key, const std::wstring& value) {
  std::wstring lower = LowerKey(key);
  // Leaving before m_changed is set keeps the cached text valid, as nothing was added.
  if (m_parameters.count(lower) != 0) return;
  std::wstring stored = value;
  for (wchar_t& c : stored) {
    // The replacement is permanent: "a&b" is stored as "a_b", and GetValue returns that form.
    if (c == L'&') c = L'_';
  }
  m_parameters.emplace(std::move(lower), std::move(stored));
  m_changed = true;
}

void MasterCommand::AddInt(const std::wstring& key, std::int32_t value) { AddString(key, std::to_wstring(value)); }

void MasterCommand::AddBytes(const std::wstring& key, const std::uint8_t* data, std::size_t length) {
  AddString(key, Base64EncodeW(data, length));
}

void MasterCommand::SetBinary(const std::uint8_t* data, std::uint32_t length) {
  m_binary.assign(data, data + length);
}

std::optional<std::wstring> MasterCommand::GetValue(const std::wstring& key) const {
  auto it = m_parameters.find(LowerKey(key));
  if (it == m_parameters.end()) return std::nullopt;
  return it->second;
}

const std::wstring& MasterCommand::ToString() const {
  if (m_changed) {
    std::wstring text;
    for (const auto& [key, value] : m_parameters) {
      if (!text.empty()) text += L'&';
      text += key;
      text += L'=';
      text += value;
    }
    m_text = std::move(text);
    m_changed = false;
  }
  return m_text;
}

bool MasterCommand::IsSecretKey(const std::wstring& lowerKey) {
  // These short names must match whole, since "ic" also occurs inside harmless words such as
  // "service"; the longer words below match anywhere in the key.
  if (lowerKey == L"ic" || lowerKey == L"gwic" || lowerKey == L"pw" || lowerKey == L"pwd") return true;
  for (const wchar_t* word : {L"password", L"secret", L"token", L"key"}) {
    if (lowerKey.find(word) != std::wstring::npos) return true;
  }
  return false;
}

std::wstring MasterCommand::ToLogString() const {
  std::wstring text;
  for (const auto& [key, value] : m_parameters) {
    if (!text.empty()) text += L'&';
    text += key;
    text += L'=';
    text += IsSecretKey(key) ? MaskedForLog(value) : value;
  }
  return text;
}

std::vector<std::uint8_t> MasterCommand::ToRequestBytes() const {
  const std::string utf8 = WString2Utf8(ToString(), true);
  std::vector<std::uint8_t> bytes(utf8.begin(), utf8.end());
  if (!m_binary.empty()) {
    // strlen leaves out the marker's closing 0 byte, which must not reach the wire.
    const std::size_t markerLength = std::strlen(kBinaryMarker);
    bytes.insert(bytes.end(), kBinaryMarker, kBinaryMarker + markerLength);
    bytes.insert(bytes.end(), m_binary.begin(), m_binary.end());
  }
  return bytes;
}

}  // namespace oxhelper
