/*
 * Converts between payload objects and bytes, commands or text, and lays out the bytes that
 * signatures cover. Extraction mostly goes through a fresh visitor, so a null payload simply
 * leaves the visitor's initial value as the answer. SerializeSignedParameters stands apart: it
 * measures the listed parameters in one pass, refuses an oversized total, then writes them in a
 * second pass.
 */
#include "encryption/payload/PayloadHelpers.h"

#include "core/runtime/CException.h"
#include "platform/LittleEndian.h"

#include <boost/format.hpp>

#include <cstring>
#include <iomanip>

namespace oxencrypt {

namespace {

// A parameter that is missing or has a negative length counts as 0 bytes. Both passes of
// SerializeSignedParameters take their lengths from here, so the bytes written match the size
// allocated.
std::uint32_t ParamLength(const oxhelper::BCommand::ParamMap& params, oxhelper::BCommand::ParamMap::const_iterator it) {
  return it == params.end() || it->second.len < 0 ? 0u : static_cast<std::uint32_t>(it->second.len);
}

}  // namespace

std::pair<std::uint32_t, oxhelper::CByteArrayWrapper> PayloadToTypedByteArray(const PayloadPtr& payload) {
  PayloadToByteArrayVisitor visitor;
  if (payload) payload->Accept(visitor);
  return {visitor.GetType(), visitor.GetBytes()};
}

oxhelper::CByteArrayWrapper PayloadToByteArray(const PayloadPtr& payload) {
  return PayloadToTypedByteArray(payload).second;
}

PayloadPtr CreatePayloadFromPayloadType(std::uint32_t payloadType, const oxhelper::CByteArrayWrapper& bytes) {
  switch (payloadType) {
    case PayloadType::ByteArray:
      return std::make_shared<ByteArrayPayload>(bytes);
    case PayloadType::BCommand:
      return std::make_shared<BCommandPayload>(bytes);
    default:
      return nullptr;
  }
}

// Not interchangeable with CreatePayloadFromPayloadType: code 0 makes raw bytes here and nothing
// there, 1 the reverse, and 2 a parameter command in both.
PayloadPtr CreatePayloadFromByteArray(std::uint32_t payloadKind, const oxhelper::CByteArrayWrapper& bytes) {
  switch (payloadKind) {
    case PayloadKind::ByteArray:
      return std::make_shared<ByteArrayPayload>(bytes);
    case PayloadKind::BCommand:
      return std::make_shared<BCommandPayload>(bytes);
    default:
      return nullptr;
  }
}

PayloadPtr CreateBCommandPayload(const oxhelper::BCommand& command) { return std::make_shared<BCommandPayload>(command); }

PayloadPtr CreateCCommandPayload(const oxhelper::CCommand& command) { return std::make_shared<CCommandPayload>(command); }

PayloadPtr CreateCCommandPayload(std::uint16_t type, const oxhelper::CByteArrayWrapper& bytes) {
  return std::make_shared<CCommandPayload>(type, bytes);
}

std::optional<oxhelper::BCommand> GetBCommandFromPayload(const PayloadPtr& payload) {
  BCmdPayloadVisitor visitor;
  if (payload) payload->Accept(visitor);
  return visitor.GetBCommand();
}

bool IsBCommandPayload(const PayloadPtr& payload) {
  // The cast of a null pointer gives null, so a null payload answers false without a separate
  // test.
  return dynamic_cast<const BCommandPayload*>(payload.get()) != nullptr;
}

std::uint8_t GetBCommandClassFromPayload(const PayloadPtr& payload) {
  const auto* command = dynamic_cast<const BCommandPayload*>(payload.get());
  return command ? command->GetBCommand().GetCommandClass() : 0;
}

std::optional<oxhelper::CCommand> GetCCommandFromPayload(const PayloadPtr& payload) {
  CCmdPayloadVisitor visitor;
  if (payload) payload->Accept(visitor);
  return visitor.GetCCommand();
}

bool IsCCommandPayload(const PayloadPtr& payload) {
  return dynamic_cast<const CCommandPayload*>(payload.get()) != nullptr;
}

std::wstring PayloadToString(const PayloadPtr& payload) {
  LogPayloadVisitor visitor;
  if (payload) payload->Accept(visitor);
  return visitor.GetText();
}

std::wostream& operator<<(std::wostream& stream, const PayloadPtr& payload) { return stream << PayloadToString(payload); }

void PrintByteArray(const oxhelper::CByteArrayWrapper& bytes, std::ostream& stream) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  hex.reserve(static_cast<std::size_t>(bytes.GetSize()) * 2);
  const std::uint8_t* data = bytes.GetBuffer().get();
  // Without a buffer the loop does not run: the size is still printed, with no digits.
  for (std::int32_t i = 0; data && i < bytes.GetSize(); ++i) {
    // High half first: 0xAF gives 10 and 15, printed as AF.
    hex.push_back(kDigits[data[i] >> 4]);
    hex.push_back(kDigits[data[i] & 15]);
  }
  stream << "{size=" << bytes.GetSize() << ", bytes=" << hex << "}";
}

oxhelper::CByteArrayWrapper SerializeSignedParameters(const oxhelper::BCommand& command, std::uint8_t listId) {
  const oxhelper::ByteArrayTuple list = command.GetParam(listId);
  // ids is only a view, so list has to stay alive as a local until both loops are done.
  const std::string_view ids = oxhelper::ByteArrayView(list);
  const auto& params = command.GetParams();

  // The total first, in 64 bits: a list of up to 2^31 ids, each naming a
  // parameter of up to 2^31 bytes, cannot overflow it.
  std::uint64_t total = 0;
  for (unsigned char id : ids) {
    const auto it = params.find(id);
    // Five bytes for id and length, then the content: ids 1 and 2, with 3 bytes in parameter 1 and
    // parameter 2 missing, give 8 + 5 = 13.
    total += 5 + ParamLength(params, it);
  }
  // Tested before the output is allocated; a total of exactly the limit still passes.
  if (total > kMaxSignedParametersSize) {
    throw CryptoException((boost::format("SerializeSignedParameters: signed data too large (%1% bytes)") % total).str(),
                          3);
  }

  oxhelper::CByteArrayWrapper out(static_cast<std::size_t>(total));
  std::uint8_t* p = out.GetBuffer().get();
  for (unsigned char id : ids) {
    const auto it = params.find(id);
    const std::uint32_t length = ParamLength(params, it);
    *p++ = id;
    oxplatform::PutUInt32LE(p, length);
    p += 4;
    // Also keeps the iterator from being followed below when the parameter is missing and it
    // equals end().
    if (length == 0) continue;
    // A length without a buffer is written as zeros, as the wire form does.
    if (it->second.data) {
      std::memcpy(p, it->second.data.get(), length);
    } else {
      std::memset(p, 0, length);
    }
    p += length;
  }
  return out;
}

}  // namespace oxencrypt
