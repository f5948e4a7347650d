#pragma once
// The exception family of the system. Constructors and parsers report failure by
// throwing one of these by value; callers catch them by reference to
// oxhelper::CException (or to the derived class they expect).
//
// Every member keeps its text in the root and answers what() from there, except
// the burned-statistics-event exception, whose root text stays empty.

#include <cstdint>
#include <exception>
#include <string>

namespace oxhelper {

class CException : public std::exception {
 public:
  // An exception with an error number and an empty message.
  explicit CException(std::int32_t code);
  // An exception with a message and code 0.
  explicit CException(std::string message);
  explicit CException(const char* message);
  CException(const CException&) = default;
  CException& operator=(const CException&) = default;
  ~CException() override;

  const char* what() const noexcept override;
  std::int32_t GetCode() const noexcept { return m_code; }
  const std::string& GetMessage() const noexcept { return m_message; }

 protected:
  CException(std::string message, std::int32_t code);

 private:
  std::string m_message;
  std::int32_t m_code = 0;
};

// Malformed serialised data (for example a stored password verifier). Code 9.
class CSerializationException : public CException {
 public:
  static constexpr std::int32_t kCode = 9;
  CSerializationException();
  ~CSerializationException() override;
};

// A carrier command that is not a readable data-stream command.
class CCmdDataStreamException : public CException {
 public:
  explicit CCmdDataStreamException(std::string message);
  ~CCmdDataStreamException() override;
};

// Root of the encryption errors; always code 5.
class CEncryptionError : public CException {
 public:
  static constexpr std::int32_t kCode = 5;
  explicit CEncryptionError(std::string message);
  ~CEncryptionError() override;
};

// Registration of a statistics event under a key that was burned. The text is the
// key with every 0x1F separator shown as "-" (for example OX-CHAT-CPR-NCR).
class StatisticsEventBurnedException : public CException {
 public:
  explicit StatisticsEventBurnedException(const std::string& key);
  ~StatisticsEventBurnedException() override;
  const char* what() const noexcept override;

 private:
  std::string m_text;
};

// A machine-identifier version without an entry in the history.
class MIDHistoryNotFoundException : public CException {
 public:
  MIDHistoryNotFoundException();
  ~MIDHistoryNotFoundException() override;
};

}  // namespace oxhelper

namespace oxencrypt {

// A certificate could not be signed or used; keeps its certificate error number
// (1 invalid certificate to sign, 2 signing failed).
class CertificateException : public oxhelper::CEncryptionError {
 public:
  CertificateException(std::string message, std::int32_t errorNumber);
  ~CertificateException() override;
  std::int32_t GetErrorNumber() const noexcept { return m_errorNumber; }

 private:
  std::int32_t m_errorNumber;
};

// A failure of the secure network, for example a getter of an invalid certificate.
class SecureNetworkException : public oxhelper::CEncryptionError {
 public:
  explicit SecureNetworkException(std::string message);
  ~SecureNetworkException() override;
};

// A failure of the cryptographic wrappers; keeps its crypto error number
// (for example 12 for an SRP verifier requested for an empty password).
class CryptoException : public oxhelper::CEncryptionError {
 public:
  CryptoException(std::string message, std::int32_t errorNumber);
  ~CryptoException() override;
  std::int32_t GetErrorNumber() const noexcept { return m_errorNumber; }

 private:
  std::int32_t m_errorNumber;
};

}  // namespace oxencrypt

namespace oxasiolib {

// The output sequence of a peek buffer cannot be read as asked.
class PeekStreamException : public oxhelper::CException {
 public:
  explicit PeekStreamException(std::string message);
  ~PeekStreamException() override;
};

// A carrier was looked up by selection while the carriers are being switched.
class CarrierTransistioningException : public oxhelper::CException {
 public:
  CarrierTransistioningException();
  ~CarrierTransistioningException() override;
};

}  // namespace oxasiolib

namespace oxclientbase {

// An error category name received over the command channel that is not known.
class CategoryParseError : public oxhelper::CException {
 public:
  explicit CategoryParseError(std::string message);
  ~CategoryParseError() override;
};

}  // namespace oxclientbase
