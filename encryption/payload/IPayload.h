#pragma once
// What the secure channel carries: raw bytes, a parameter command or a carrier
// command, each a shared object that never changes after construction.
// Transports pass payloads through untouched; layers that must look inside use
// a visitor.

#include "core/commands/BCommand.h"
#include "core/commands/CCommand.h"
#include "core/runtime/CByteArrayWrapper.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

namespace oxencrypt {

class IPayloadVisitor;

class IPayload {
 public:
  virtual ~IPayload() = default;
  // Calls the visitor's operation for this payload's own kind.
  virtual void Accept(IPayloadVisitor& visitor) const = 0;
};

using PayloadPtr = std::shared_ptr<const IPayload>;

class IPayloadVisitor {
 public:
  virtual ~IPayloadVisitor() = default;
  virtual void Visit(const oxhelper::CByteArrayWrapper& bytes) = 0;
  virtual void Visit(const oxhelper::BCommand& command) = 0;
  virtual void Visit(const oxhelper::CCommand& command) = 0;
};

class ByteArrayPayload : public IPayload {
 public:
  // Keeps a copy of the bytes.
  explicit ByteArrayPayload(const oxhelper::CByteArrayWrapper& bytes) : m_bytes(bytes) {}
  void Accept(IPayloadVisitor& visitor) const override { visitor.Visit(m_bytes); }
  const oxhelper::CByteArrayWrapper& GetByteArray() const { return m_bytes; }

 private:
  oxhelper::CByteArrayWrapper m_bytes;
};

class BCommandPayload : public IPayload {
 public:
  explicit BCommandPayload(const oxhelper::BCommand& command) : m_command(command) {}
  explicit BCommandPayload(oxhelper::BCommand&& command) : m_command(std::move(command)) {}
  // The command whose wire form the bytes are; an empty command when they are
  // not exactly one wire form (short, malformed, or with bytes left over).
  explicit BCommandPayload(const oxhelper::CByteArrayWrapper& bytes);
  void Accept(IPayloadVisitor& visitor) const override { visitor.Visit(m_command); }
  const oxhelper::BCommand& GetBCommand() const { return m_command; }

 private:
  oxhelper::BCommand m_command;
};

class CCommandPayload : public IPayload {
 public:
  explicit CCommandPayload(const oxhelper::CCommand& command) : m_command(command) {}
  // A carrier command of the type with a copy of the bytes as its data.
  CCommandPayload(std::uint16_t type, const oxhelper::CByteArrayWrapper& bytes);
  void Accept(IPayloadVisitor& visitor) const override { visitor.Visit(m_command); }
  const oxhelper::CCommand& GetCCommand() const { return m_command; }

 private:
  oxhelper::CCommand m_command;
};

// Codes of a payload in a secure packet (PayloadToTypedByteArray,
// CreatePayloadFromPayloadType).
namespace PayloadType {
constexpr std::uint32_t CCommandData = 0;  // produced on sending only: the carrier command's type is lost
constexpr std::uint32_t ByteArray = 1;
constexpr std::uint32_t BCommand = 2;
constexpr std::uint32_t None = 3;  // acknowledgements: no payload
}  // namespace PayloadType

// Codes of CreatePayloadFromByteArray: another numbering than PayloadType.
namespace PayloadKind {
constexpr std::uint32_t ByteArray = 0;
constexpr std::uint32_t BCommand = 2;
}  // namespace PayloadKind

// The payload's bytes and their PayloadType: raw bytes as they are, a parameter
// command in its wire form, a carrier command's data only.
class PayloadToByteArrayVisitor : public IPayloadVisitor {
 public:
  void Visit(const oxhelper::CByteArrayWrapper& bytes) override;
  void Visit(const oxhelper::BCommand& command) override;
  void Visit(const oxhelper::CCommand& command) override;
  std::uint32_t GetType() const { return m_type; }
  const oxhelper::CByteArrayWrapper& GetBytes() const { return m_bytes; }

 private:
  std::uint32_t m_type = PayloadType::None;
  oxhelper::CByteArrayWrapper m_bytes;
};

// Keeps a copy of a visited parameter command.
class BCmdPayloadVisitor : public IPayloadVisitor {
 public:
  void Visit(const oxhelper::CByteArrayWrapper&) override {}
  void Visit(const oxhelper::BCommand& command) override { m_command = command; }
  void Visit(const oxhelper::CCommand&) override {}
  const std::optional<oxhelper::BCommand>& GetBCommand() const { return m_command; }

 private:
  std::optional<oxhelper::BCommand> m_command;
};

// Keeps a copy of a visited carrier command.
class CCmdPayloadVisitor : public IPayloadVisitor {
 public:
  void Visit(const oxhelper::CByteArrayWrapper&) override {}
  void Visit(const oxhelper::BCommand&) override {}
  void Visit(const oxhelper::CCommand& command) override { m_command = command; }
  const std::optional<oxhelper::CCommand>& GetCCommand() const { return m_command; }

 private:
  std::optional<oxhelper::CCommand> m_command;
};

// The payload as a log text. Payloads come from peers and log lines may leave
// the device: raw bytes show only their first kMaxLoggedBytes, and a command
// shows its class and type, never a field.
class LogPayloadVisitor : public IPayloadVisitor {
 public:
  static constexpr std::int32_t kMaxLoggedBytes = 32;

  void Visit(const oxhelper::CByteArrayWrapper& bytes) override;
  void Visit(const oxhelper::BCommand& command) override;
  void Visit(const oxhelper::CCommand& command) override;
  std::wstring GetText() const { return m_stream.str(); }

 private:
  std::wostringstream m_stream;
};

}  // namespace oxencrypt
