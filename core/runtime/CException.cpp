/*
 * Builds the exceptions that the system throws, nearly all by passing a text, a code or both down
 * to one root that stores them. Catchers read the text through what() and the number through
 * GetCode(). The encryption errors share one code and add a second number where finer detail is
 * needed.
 */
#include "core/runtime/CException.h"

#include <utility>

namespace oxhelper {

CException::CException(std::int32_t code) : m_code(code) {}
CException::CException(std::string message) : m_message(std::move(message)) {}
// A null pointer becomes the empty message, since constructing a std::string from null is
// undefined.
CException::CException(const char* message) : m_message(message ? message : "") {}
CException::CException(std::string message, std::int32_t code) : m_message(std::move(message)), m_code(code) {}
CException::~CException() = default;

// The pointer refers to m_message, so it is valid only while this exception lives and is not
// assigned to.
const char* CException::what() const noexcept { return m_message.c_str(); }

CSerializationException::CSerializationException() : CException(std::string(), kCode) {}
CSerializationException::~CSerializationException() = default;

CCmdDataStreamException::CCmdDataStreamException(std::string message) : CException(std::move(message)) {}
CCmdDataStreamException::~CCmdDataStreamException() = default;

CEncryptionError::CEncryptionError(std::string message) : CException(std::move(message), kCode) {}
CEncryptionError::~CEncryptionError() = default;

// The root gets only code 0, so GetMessage() stays empty here and the readable key comes from
// what() alone.
StatisticsEventBurnedException::StatisticsEventBurnedException(const std::string& key)
    : CException(std::int32_t{0}) {
  m_text.reserve(key.size());
  for (char c : key) m_text.push_back(c == '\x1f' ? '-' : c);
}
StatisticsEventBurnedException::~StatisticsEventBurnedException() = default;
const char* StatisticsEventBurnedException::what() const noexcept { return m_text.c_str(); }

MIDHistoryNotFoundException::MIDHistoryNotFoundException() : CException("MIDHistoryNotFoundException") {}
MIDHistoryNotFoundException::~MIDHistoryNotFoundException() = default;

}  // namespace oxhelper

namespace oxencrypt {

// Two numbers result: with errorNumber 2, GetCode() still gives 5 while GetErrorNumber() gives 2.
CertificateException::CertificateException(std::string message, std::int32_t errorNumber)
    : CEncryptionError(std::move(message)), m_errorNumber(errorNumber) {}
CertificateException::~CertificateException() = default;

SecureNetworkException::SecureNetworkException(std::string message) : CEncryptionError(std::move(message)) {}
SecureNetworkException::~SecureNetworkException() = default;

CryptoException::CryptoException(std::string message, std::int32_t errorNumber)
    : CEncryptionError(std::move(message)), m_errorNumber(errorNumber) {}
CryptoException::~CryptoException() = default;

}  // namespace oxencrypt

namespace oxasiolib {

PeekStreamException::PeekStreamException(std::string message) : CException(std::move(message)) {}
PeekStreamException::~PeekStreamException() = default;

// No text is stored, so what() is empty and handlers must recognise this case by its type.
CarrierTransistioningException::CarrierTransistioningException() : CException(std::int32_t{0}) {}
CarrierTransistioningException::~CarrierTransistioningException() = default;

}  // namespace oxasiolib

namespace oxclientbase {

CategoryParseError::CategoryParseError(std::string message) : CException(std::move(message)) {}
CategoryParseError::~CategoryParseError() = default;

}  // namespace oxclientbase
