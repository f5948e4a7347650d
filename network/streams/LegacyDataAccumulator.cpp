/*
 * Turns the channel's payload bytes into commands: AddData deciphers a piece, takes the channel
 * header off the front, feeds the rest to the parser of its class and sends what comes out through
 * Dispatch. ChargeParsers then settles the memory account for the whole call. Both ways of
 * breaking differ only in their log line and meet in Broken, which sets m_broken for good; the
 * other methods test that flag before they touch a parser.
 */
#include "network/streams/LegacyDataAccumulator.h"

#include "core/commands/BCommand.h"
#include "core/commands/BCommandParser.h"
#include "core/runtime/Logging.h"
#include "encryption/crypto/CAESEncryption.h"
#include "network/session/OXSessionInformation.h"
#include "network/streams/LegacyDataChannel.h"

#include <boost/format.hpp>

#include <algorithm>
#include <exception>

namespace oxnetwork {

namespace {

constexpr std::uint8_t kChannelHeaderParam = 1;
constexpr std::uint32_t kPlainParserMode = 1;
constexpr std::uint32_t kInflatingParserMode = 2;

}  // namespace

LegacyDataAccumulator::LegacyDataAccumulator(OXSessionInformation& session) : DataAccumulator(session) {}

LegacyDataAccumulator::~LegacyDataAccumulator() = default;

void LegacyDataAccumulator::Break(std::uint32_t priorityClass) {
  if (m_broken) return;
  OXSessionInformation& session = GetSession();
  if (oxhelper::GetLogLevel() <= 400) {
    oxhelper::LogFormatted(boost::wformat(L"LegacyDataAccumulator[%1%]::AddData(): class %2% unreadable, session ended") %
                               session.remoteSessionId % priorityClass,
                           400);
  }
  Broken();
}

void LegacyDataAccumulator::BreakOverBudget() {
  if (m_broken) return;
  OXSessionInformation& session = GetSession();
  if (oxhelper::GetLogLevel() <= 400) {
    oxhelper::LogFormatted(boost::wformat(L"LegacyDataAccumulator[%1%]::AddData(): the session holds %2% bytes of "
                                          L"partner data, more than %3%, session ended") %
                               session.remoteSessionId % session.byteBudget.Total() % session.byteBudget.Limit(),
                           400);
  }
  Broken();
}

// The flag goes up first, so a call that comes back in while the session ends returns at once.
// Clearing m_parsers destroys the parser AddData may be working with further up the stack, which
// is why AddData tests m_broken after every Dispatch.
void LegacyDataAccumulator::Broken() {
  m_broken = true;
  OXSessionInformation& session = GetSession();
  // Nothing is read any more: what the parsers hold goes now.
  m_parsers.clear();
  m_header.clear();
  m_header.shrink_to_fit();
  session.byteBudget.Hold(SessionByteBudget::kLegacyParsers, 0);
  session.EndSession(legacychannel::kChannelBrokenEndReason);
}

std::uint64_t LegacyDataAccumulator::HeldBytes() const {
  std::uint64_t held = m_header.size();
  for (const auto& [priorityClass, parser] : m_parsers) held += parser->GetHeldBytes();
  return held;
}

// Also gives AddData its false when a dispatched command broke the channel during the call.
bool LegacyDataAccumulator::ChargeParsers() {
  if (m_broken) return false;
  if (GetSession().byteBudget.Hold(SessionByteBudget::kLegacyParsers, HeldBytes())) return true;
  BreakOverBudget();
  return false;
}

bool LegacyDataAccumulator::AddData(std::uint8_t* bytes, std::uint32_t length, bool decrypt,
                                    std::uint32_t priorityClass) {
  if (m_broken) return false;
  // Only the low byte names a class, which bounds the number of parsers. Bit 8 picks the mode
  // once, when the parser is made: class 136 is 128 + 8, so it inflates.
  priorityClass &= 0xFFu;
  OXSessionInformation& session = GetSession();
  std::unique_ptr<oxhelper::BCommandParser>& parser = m_parsers[priorityClass];
  if (!parser) {
    parser = std::make_unique<oxhelper::BCommandParser>((priorityClass & 8u) != 0 ? kInflatingParserMode
                                                                                  : kPlainParserMode);
  }
  // The whole piece is deciphered before the header is split off, so header bytes may arrive
  // enciphered too. Marked data without a session cipher breaks the channel; an empty piece skips
  // the cipher.
  if (decrypt && length != 0 && (!session.sessionEncryption || !session.sessionEncryption->Decrypt(bytes, length, 0))) {
    Break(priorityClass);
    return false;
  }
  if (!m_headerDone) {
    // The header may be spread over several pieces: after 5 bytes, a piece of 20 gives its first 7
    // and leaves 13 for the parser.
    const std::uint32_t take = std::min<std::uint32_t>(length, kChannelHeaderSize - m_header.size());
    m_header.insert(m_header.end(), bytes, bytes + take);
    bytes += take;
    length -= take;
    if (m_header.size() == kChannelHeaderSize) {
      m_headerDone = true;
      oxhelper::BCommand header(kChannelHeaderType, DataAccumulator::kOXCommandClass,
                                std::shared_ptr<const oxhelper::BCommand>());
      header.AddParamInt(oxhelper::BCommandParam::ChannelSessionId, static_cast<std::int32_t>(session.sessionId));
      header.AddParam(kChannelHeaderParam, m_header.data(), m_header.size());
      m_header.clear();
      m_header.shrink_to_fit();
      Dispatch(header);
      if (m_broken) return false;
    }
  }
  // The header used up the piece; a partly collected header still counts in HeldBytes.
  if (length == 0) return ChargeParsers();
  // One piece may complete several commands or none. The try also covers Dispatch, so a standard
  // exception thrown while a command is handled breaks the channel as unreadable data does.
  try {
    parser->AddData(bytes, length, 0);
    while (!m_broken) {
      const std::shared_ptr<oxhelper::BCommand> command = parser->Parse();
      if (!command) break;
      Dispatch(*command);
    }
  } catch (const std::exception&) {
    Break(priorityClass);
    return false;
  }
  return ChargeParsers();
}

std::int32_t LegacyDataAccumulator::Dispatch(oxhelper::BCommand& command) {
  if (!command.GetSourceParticipant().IsValid()) {
    const OXSessionInformation& session = GetSession();
    command.SetSourceParticipant(oxhelper::ParticipantIdentifier::FromClientAndSession(
        static_cast<std::int32_t>(session.partnerClientId[0]), static_cast<std::int32_t>(session.sessionId)));
  }
  return DataAccumulator::Dispatch(command);
}

}  // namespace oxnetwork
