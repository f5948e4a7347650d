#pragma once
// A packet, acknowledgement or protection number of the UDP datagrams: an
// unsigned 32-bit value, or none. Numbers wrap, so they are ordered by serial
// arithmetic: a precedes b when b - a (modulo 2^32) lies in 1 .. 2^31 - 2.
// Numbers 0, 2^31 - 1, 2^31 or 2^31 + 1 apart are neither before nor after
// each other. The none flag takes no part in order or equality (none equals
// the valid number 0), and every arithmetic step makes a valid number: none
// + 1 is 1.

#include <cstdint>

namespace oxasiolib {

class UdpPacketNumber {
 public:
  // None.
  constexpr UdpPacketNumber() = default;
  // A valid number.
  constexpr explicit UdpPacketNumber(std::uint32_t value) : m_value(value), m_none(false) {}

  static constexpr UdpPacketNumber None() { return UdpPacketNumber(); }

  constexpr bool IsValid() const { return !m_none; }
  // The value; 0 for none.
  constexpr std::uint32_t GetValue() const { return m_value; }

  // Whether this number precedes the other one.
  constexpr bool IsLessThan(const UdpPacketNumber& other) const {
    const std::uint32_t distance = other.m_value - m_value;
    return distance >= 1 && distance <= kMaxDistance;
  }
  constexpr bool IsGreaterThan(const UdpPacketNumber& other) const { return other.IsLessThan(*this); }

  // The values' difference (this - other) modulo 2^32.
  constexpr std::uint32_t DistanceFrom(const UdpPacketNumber& other) const { return m_value - other.m_value; }

  constexpr UdpPacketNumber& operator++() {
    ++m_value;
    m_none = false;
    return *this;
  }
  constexpr UdpPacketNumber operator+(std::uint32_t n) const { return UdpPacketNumber(m_value + n); }
  constexpr UdpPacketNumber operator-(std::uint32_t n) const { return UdpPacketNumber(m_value - n); }
  constexpr UdpPacketNumber& operator+=(std::uint32_t n) { return *this = *this + n; }
  constexpr UdpPacketNumber& operator-=(std::uint32_t n) { return *this = *this - n; }

  // Equality of the values.
  constexpr bool operator==(const UdpPacketNumber& other) const { return m_value == other.m_value; }

  // The serial order, for ordered containers. It is a strict order only while
  // all keys lie within half the number range: keys a peer spreads wider make
  // the container's order and lookups unreliable, never its memory.
  struct Less {
    constexpr bool operator()(const UdpPacketNumber& a, const UdpPacketNumber& b) const { return a.IsLessThan(b); }
  };

 private:
  static constexpr std::uint32_t kMaxDistance = 0x7FFFFFFE;

  std::uint32_t m_value = 0;
  bool m_none = true;
};

}  // namespace oxasiolib
