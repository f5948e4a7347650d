#pragma once
// The two 32-bit words that describe a registered property (flag word and type
// code), and who caused a change. The property handler stores and forwards these
// words; the persistent settings domain gives the bits their meaning.

#include <cstdint>

namespace oxhelper {

struct PropertyFlags {
  std::uint32_t flags = 0;     // word 0: scope and behaviour bits
  std::uint32_t typeCode = 0;  // word 1: value type bits

  constexpr PropertyFlags() = default;
  constexpr PropertyFlags(std::uint32_t flagWord, std::uint32_t typeWord) : flags(flagWord), typeCode(typeWord) {}

  // Low word the flag word, high word the type code.
  constexpr std::uint64_t ToUInt64() const { return (static_cast<std::uint64_t>(typeCode) << 32) | flags; }
  static constexpr PropertyFlags FromUInt64(std::uint64_t v) {
    return PropertyFlags(static_cast<std::uint32_t>(v), static_cast<std::uint32_t>(v >> 32));
  }
  constexpr bool IsZero() const { return flags == 0 && typeCode == 0; }
  // True when every bit of other is set here, in both words.
  constexpr bool ContainsAll(const PropertyFlags& other) const {
    return (flags & other.flags) == other.flags && (typeCode & other.typeCode) == other.typeCode;
  }

  friend constexpr bool operator==(const PropertyFlags&, const PropertyFlags&) = default;
};

// Bits of the flag word.
namespace PropertyFlagBits {
constexpr std::uint32_t kMachine = 0x1;          // belongs to the machine settings
constexpr std::uint32_t kUser = 0x2;             // belongs to the user settings (persistent)
constexpr std::uint32_t kNotChangeableByOthers = 0x4;  // with kSynchronized: other processes may not change it
constexpr std::uint32_t kSynchronized = 0x8;     // synchronised to other processes
constexpr std::uint32_t kNeverStored = 0x20;
constexpr std::uint32_t kNeverRead = 0x40;
constexpr std::uint32_t kEditions2And3 = 0x100;
constexpr std::uint32_t kEdition5Read = 0x800;
constexpr std::uint32_t kEditionsMeetingApp = 0x1000;
constexpr std::uint32_t kKeepWhenStored = 0x2000;
constexpr std::uint32_t kEdition26Read = 0x4000;
constexpr std::uint32_t kNoInternalSync = 0x20000000;
}  // namespace PropertyFlagBits

// Type codes (word 1). A list is kVector plus the element code; kEncryptedLegacy
// or kEncryptedNamed is added when the storage keeps the value encrypted.
namespace PropertyTypeCode {
constexpr std::uint32_t kDouble = 0x01;
constexpr std::uint32_t kInt = 0x02;
constexpr std::uint32_t kInt64 = 0x04;
constexpr std::uint32_t kString = 0x08;
constexpr std::uint32_t kBool = 0x10;
constexpr std::uint32_t kByteArray = 0x20;
constexpr std::uint32_t kVector = 0x40;
constexpr std::uint32_t kEncryptedLegacy = 0x80;
constexpr std::uint32_t kEncryptedNamed = 0x100;
}  // namespace PropertyTypeCode

// The settings kinds of a persistent domain.
constexpr PropertyFlags kMachineSettingsKind{1, 0};
constexpr PropertyFlags kUserSettingsKind{2, 0};

enum PropertyChangedBy : std::int32_t {
  ChangedByUser = 0,
  ChangedByLogic = 1,
};

}  // namespace oxhelper
