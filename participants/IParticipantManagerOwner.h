#pragma once
// What the GUI side's participant manager reads of the session that owns it
// (the session's connection parameters). The manager holds its owner weakly.

#include <cstdint>
#include <string>

namespace oxshared {

class IParticipantManagerOwner {
 public:
  virtual ~IParticipantManagerOwner() = default;

  virtual std::int32_t GetSessionID() const = 0;
  virtual std::int32_t GetConnectionType() const = 0;
  // The session runs directly on the local network: the partner is known by
  // its text (a name or address), not by an ID.
  virtual bool IsDirectConnection() const = 0;
  virtual std::wstring GetPartnerText() const = 0;
  // The text form of the session's identifier ("s12-345-678").
  virtual std::wstring GetSessionIdentifierText() const = 0;
};

}  // namespace oxshared
