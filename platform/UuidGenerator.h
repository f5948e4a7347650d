#pragma once
// The platform's UUID generator: random (version 4) UUIDs and their canonical
// text, 36 characters of upper-case hexadecimal digits in groups 8-4-4-4-12.
#include <array>
#include <cstdint>
#include <string>

namespace oxplatform {

using UuidBytes = std::array<uint8_t, 16>;

UuidBytes CreateUuid();
std::string UuidCreateString(const UuidBytes& uuid);

}  // namespace oxplatform
