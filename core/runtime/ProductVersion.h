#pragma once
// The product version: the version text this build reports, the short code of
// the running edition, and the version object that reads and compares version
// texts such as "11.0.71671 KQ".

#include <cstdint>
#include <string>

namespace oxhelper {

inline constexpr std::uint32_t kVersionMajor = 11;
inline constexpr std::uint32_t kVersionMinor = 0;
inline constexpr std::uint32_t kVersionBuild = 71671;

// Marker texts of version suffixes.
extern const std::wstring kVersionMarkerS;     // " S"
extern const std::wstring kVersionMarkerR;     // " R"
extern const std::wstring kVersionMarkerBeta;  // " Beta"
extern const std::wstring kVersionMarkerBETA;  // " BETA"

// The short code of an edition: "KQ" for 2, 21 and 25, "PF" for 10 and 20,
// "Unknown" for 0, one to three capitals for the maker's other products, else
// empty.
std::wstring GetProductShortCodeForEdition(std::uint32_t edition);
// The short code of the running edition.
std::wstring GetProductShortCode();
// "11.0.71671 " and the short code.
std::wstring GetVersionString();

class OxVersion {
 public:
  OxVersion() = default;
  explicit OxVersion(const std::wstring& text);
  OxVersion(const OxVersion&) = default;
  OxVersion& operator=(const OxVersion&) = default;
  virtual ~OxVersion() = default;

  // Stores the text and reads major, minor and build from it: the digits from
  // the first to the last decimal digit, split at runs of "."; a piece that is
  // missing or not a plain number (or too large) leaves its field unchanged.
  virtual void SetVersion(const std::wstring& text);

  // Compares major, then minor, then build.
  bool IsAtLeast(const OxVersion& other) const;
  bool IsValid() const { return m_major != 0; }
  bool IsIncomplete() const { return m_major == 0 || m_build == 0; }

  std::uint32_t GetMajor() const { return m_major; }
  std::uint32_t GetMinor() const { return m_minor; }
  std::uint32_t GetBuild() const { return m_build; }
  const std::wstring& GetText() const { return m_text; }

 private:
  std::uint32_t m_major = 0;
  std::uint32_t m_minor = 0;
  std::uint32_t m_build = 0;
  std::wstring m_text;
};

}  // namespace oxhelper
