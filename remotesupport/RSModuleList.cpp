/*
 * Reads a command parameter as a list of length-prefixed integers and reports how the reading went
 * along with the values. The raw bytes are walked first to count the entries, so a broken or
 * overlong list is refused before any values are decoded.
 */
#include "remotesupport/RSModuleList.h"

#include "core/commands/BCommand.h"
#include "core/runtime/Logging.h"

#include <boost/format.hpp>

namespace oxremotesupport {
namespace {

template <typename T, typename Reader>
RSModuleList::Result<T> ReadModuleList(const oxhelper::BCommand& command, std::uint8_t id, Reader read) {
  RSModuleList::Result<T> result;
  if (!command.HasParam(id)) return result;
  const oxhelper::ByteArrayTuple bytes = command.GetParam(id);
  const std::uint8_t* data = bytes.second.get();
  // A null buffer counts as length 0 and so reads as an empty list, whatever size came with it.
  const std::size_t length = data != nullptr ? bytes.first : 0;
  const std::ptrdiff_t entries = RSModuleList::CountEntries(data, length);
  // Tested before the cast, because -1 as an unsigned size would look like a huge count.
  if (entries < 0) {
    result.outcome = RSModuleList::Outcome::Malformed;
    return result;
  }
  result.entries = static_cast<std::size_t>(entries);
  if (result.entries > RSModuleList::kMaxEntries) {
    result.outcome = RSModuleList::Outcome::TooLong;
    return result;
  }
  // An empty list must leave here, since the check after the reader takes a zero `taken` as
  // malformed.
  if (result.entries == 0) {
    result.outcome = RSModuleList::Outcome::Read;
    return result;
  }
  // An entry of the wrong size makes the reader log its line and give nothing.
  auto [taken, values] = read(command, id);
  if (taken == 0 || values.size() != result.entries) {
    result.outcome = RSModuleList::Outcome::Malformed;
    return result;
  }
  result.outcome = RSModuleList::Outcome::Read;
  result.values = std::move(values);
  return result;
}

}  // namespace

// Each entry is a four-byte little-endian length followed by that many bytes. The bytes 04 00 00
// 00 07 00 00 00 give one entry; cut after six bytes, they give -1. Sizes other than the integer's
// pass here and are left to the reader.
std::ptrdiff_t RSModuleList::CountEntries(const std::uint8_t* bytes, std::size_t length) {
  std::ptrdiff_t entries = 0;
  std::size_t position = 0;
  while (position < length) {
    if (length - position < 4) return -1;
    const std::uint32_t entry = static_cast<std::uint32_t>(bytes[position]) |
                                (static_cast<std::uint32_t>(bytes[position + 1]) << 8) |
                                (static_cast<std::uint32_t>(bytes[position + 2]) << 16) |
                                (static_cast<std::uint32_t>(bytes[position + 3]) << 24);
    position += 4;
    // Compared with the bytes remaining rather than by adding to `position`, which could wrap for
    // a huge length. This keeps `position` at or below `length`, so the subtractions cannot
    // underflow.
    if (entry > length - position) return -1;
    position += entry;
    ++entries;
  }
  return entries;
}

RSModuleList::Result<std::int32_t> RSModuleList::ReadInt32(const oxhelper::BCommand& command, std::uint8_t id) {
  return ReadModuleList<std::int32_t>(command, id,
                            [](const oxhelper::BCommand& c, std::uint8_t i) { return c.GetParamVectorOfInt(i); });
}

RSModuleList::Result<std::int64_t> RSModuleList::ReadInt64(const oxhelper::BCommand& command, std::uint8_t id) {
  return ReadModuleList<std::int64_t>(command, id,
                            [](const oxhelper::BCommand& c, std::uint8_t i) { return c.GetParamVectorOfINT64(i); });
}

void RSModuleList::LogRefused(const wchar_t* handler, std::size_t entries) {
  if (oxhelper::GetLogLevel() > 300) return;
  oxhelper::LogFormatted(boost::wformat(L"%1%: module list of %2% entries refused") % handler % entries, 300);
}

}  // namespace oxremotesupport
