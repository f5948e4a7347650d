#pragma once
// What the device tells the supporter about itself at session setup, as a
// JSON document: name, maker, model, operating system and version, screen
// resolution (pixels, as decimal strings) and density, and language. The
// platform's subclass fills it (Collect); ToJson renders it with the styled
// writer (members sorted by name, three-space indentation). The member names
// "imei" and "serialnumber" exist for devices that know them; this device
// never sets them.
//
// Threads: one object per use; not shared.

#include <json/value.h>

#include <cstdint>
#include <memory>
#include <string>

namespace oxremotesupport {

class CDeviceInfo {
 public:
  static constexpr wchar_t kHostname[] = L"hostname";
  static constexpr wchar_t kManufacturer[] = L"manufacturer";
  static constexpr wchar_t kModelName[] = L"modelname";
  static constexpr wchar_t kOS[] = L"os";
  static constexpr wchar_t kOSVersion[] = L"osversion";
  static constexpr wchar_t kImei[] = L"imei";
  static constexpr wchar_t kSerialNumber[] = L"serialnumber";
  static constexpr wchar_t kResolutionWidth[] = L"resolutionwidth";
  static constexpr wchar_t kResolutionHeight[] = L"resolutionheight";
  static constexpr wchar_t kDpi[] = L"dpi";
  static constexpr wchar_t kLanguage[] = L"language";

  // This device's description, with an empty document.
  static std::shared_ptr<CDeviceInfo> Create();

  CDeviceInfo() = default;
  CDeviceInfo(const CDeviceInfo&) = delete;
  CDeviceInfo& operator=(const CDeviceInfo&) = delete;
  virtual ~CDeviceInfo() = default;

  // Fills the document (each setter replaces what it set before).
  virtual void Collect() = 0;
  // Collects and renders the document; undecodable sequences are skipped.
  std::wstring ToJson();

  void SetHostname(const std::wstring& value) { SetString(kHostname, value); }
  void SetManufacturer(const std::wstring& value) { SetString(kManufacturer, value); }
  void SetModelName(const std::wstring& value) { SetString(kModelName, value); }
  void SetOS(const std::wstring& value) { SetString(kOS, value); }
  void SetOSVersion(const std::wstring& value) { SetString(kOSVersion, value); }
  void SetLanguage(const std::wstring& value) { SetString(kLanguage, value); }
  // Two strings of the decimal values.
  void SetResolution(std::int32_t width, std::int32_t height);
  void SetDpi(std::int32_t dpi);

  const Json::Value& GetDocument() const { return m_document; }

 private:
  void SetString(const wchar_t* member, const std::wstring& value);

  Json::Value m_document;
};

}  // namespace oxremotesupport
