/*
 * Makes X.509 certificates with OpenSSL: a self-signed CA for the process and, on request, server
 * certificates signed by it. Both kinds take the same path: NewCertificate fills in the basic
 * fields, AddExtension adds to them, and X509_sign comes last because the signature covers all
 * that was set before. The constructor also writes the CA's PEM to a file named after the process
 * ID, which the destructor removes. ServerIdentity uses the CA's key and certificate and hands
 * back plain PEM text, so its caller has no OpenSSL object to free.
 */
#include "tests/peers/certs/TlsTestCa.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace oxtest {
namespace {

constexpr long kOneHour = 60 * 60;
// Ten years of 365 days are 315,360,000 seconds, which still fits a 32-bit long.
constexpr long kTenYears = 10L * 365 * 24 * 60 * 60;

// Throws on a failed step. If that happens while the CA is being constructed, the static in Get
// stays uninitialised and the next call starts over.
void Require(bool condition, const char* what) {
  if (!condition) throw std::runtime_error(std::string("TlsTestCa: ") + what);
}

// The caller owns the key and has to free it with EVP_PKEY_free; both callers put it straight into
// a unique_ptr.
EVP_PKEY* NewKey() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  Require(key != nullptr, "EC key generation failed");
  return key;
}

// The context tells OpenSSL which certificates a value refers to: "hash" is computed from the
// subject's public key, and "keyid:always" copies the issuer's subject key identifier. The key
// must therefore be set, and the issuer's identifier added, before such a value is used.
void AddExtension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  Require(extension != nullptr, "extension refused");
  const int added = X509_add_ext(certificate, extension, -1);
  // X509_add_ext stores a copy, so this one is freed here, ahead of the check that may throw.
  X509_EXTENSION_free(extension);
  Require(added == 1, "extension not added");
}

// A certificate for `key` named `commonName`, to be signed by `issuer` (none:
// by itself).
X509* NewCertificate(EVP_PKEY* key, const char* commonName, X509* issuer) {
  static std::atomic<long> serial{1};
  X509* certificate = X509_new();
  Require(certificate != nullptr, "X509_new failed");
  // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(certificate, 2);
  // The process ID keeps serials of different processes apart, as their CAs share one name:
  // process 4321 numbers its first certificates 4321001 and 4321002.
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial++ + static_cast<long>(::getpid()) * 1000);
  X509_gmtime_adj(X509_getm_notBefore(certificate), -kOneHour);
  X509_gmtime_adj(X509_getm_notAfter(certificate), kTenYears);
  X509_set_pubkey(certificate, key);
  X509_NAME* name = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("oxtest"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  // The name is copied, so the subject's entries have to be complete before a self-signed
  // certificate takes them as its issuer.
  X509_set_issuer_name(certificate, issuer != nullptr ? X509_get_subject_name(issuer) : name);
  return certificate;
}

std::string Pem(X509* certificate) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  Require(bio && PEM_write_bio_X509(bio.get(), certificate) == 1, "PEM of a certificate");
  char* data = nullptr;
  // The bytes belong to the BIO and have no terminating null, so they are copied by length before
  // the BIO is freed.
  const long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(length));
}

std::string Pem(EVP_PKEY* key) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  // Without a cipher or passphrase the key is written unencrypted.
  Require(bio && PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "PEM of a key");
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(length));
}

std::string Join(const std::vector<std::string>& ips, const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& ip : ips) text += (text.empty() ? "IP:" : ",IP:") + ip;
  for (const std::string& name : names) text += (text.empty() ? "DNS:" : ",DNS:") + name;
  return text;
}

}  // namespace

void TlsTestCa::KeyFree::operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
void TlsTestCa::CertificateFree::operator()(X509* certificate) const { X509_free(certificate); }

const TlsTestCa& TlsTestCa::Get() {
  static const TlsTestCa ca;
  return ca;
}

TlsTestCa::TlsTestCa() : key_(NewKey()) {
  certificate_.reset(NewCertificate(key_.get(), "oxtest TLS CA", nullptr));
  X509* certificate = certificate_.get();
  AddExtension(certificate, certificate, NID_basic_constraints, "critical,CA:TRUE");
  AddExtension(certificate, certificate, NID_key_usage, "critical,keyCertSign,cRLSign");
  AddExtension(certificate, certificate, NID_subject_key_identifier, "hash");
  // X509_sign returns the signature's length, and 0 on failure.
  Require(X509_sign(certificate, key_.get(), EVP_sha256()) > 0, "signing the CA");
  caPem_ = Pem(certificate);

  std::filesystem::path folder = std::filesystem::temp_directory_path();
  // An empty OX_HOME counts as unset.
  if (const char* home = std::getenv("OX_HOME"); home != nullptr && *home != 0) folder = home;
  caFile_ = (folder / ("oxtest-tls-ca-" + std::to_string(::getpid()) + ".pem")).string();
  std::ofstream file(caFile_, std::ios::binary | std::ios::trunc);
  file << caPem_;
  Require(static_cast<bool>(file), "writing the CA file");
}

TlsTestCa::~TlsTestCa() {
  // The overload with an error code does not throw when the file cannot be removed, for instance
  // while the process is ending.
  std::error_code ignored;
  std::filesystem::remove(caFile_, ignored);
}

TlsTestCa::Identity TlsTestCa::ServerIdentity(const std::vector<std::string>& ipAddresses,
                                              const std::vector<std::string>& dnsNames) const {
  std::unique_ptr<EVP_PKEY, KeyFree> key(NewKey());
  // The common name is the first DNS name, else the first IP address, else empty.
  const std::string firstName = !dnsNames.empty() ? dnsNames.front() : !ipAddresses.empty() ? ipAddresses.front() : "";
  std::unique_ptr<X509, CertificateFree> certificate(NewCertificate(key.get(), firstName.c_str(), certificate_.get()));
  X509* leaf = certificate.get();
  AddExtension(leaf, certificate_.get(), NID_basic_constraints, "critical,CA:FALSE");
  AddExtension(leaf, certificate_.get(), NID_key_usage, "critical,digitalSignature");
  AddExtension(leaf, certificate_.get(), NID_ext_key_usage, "serverAuth");
  AddExtension(leaf, certificate_.get(), NID_subject_key_identifier, "hash");
  AddExtension(leaf, certificate_.get(), NID_authority_key_identifier, "keyid:always");
  const std::string names = Join(ipAddresses, dnsNames);
  if (!names.empty()) AddExtension(leaf, certificate_.get(), NID_subject_alt_name, names.c_str());
  Require(X509_sign(leaf, key_.get(), EVP_sha256()) > 0, "signing a server certificate");
  return Identity{Pem(leaf), Pem(key.get())};
}

}  // namespace oxtest
