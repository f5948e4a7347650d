#pragma once
// The tests' X.509 certificate authority for TLS peers: a CA made once per
// process (an EC P-256 key, valid from an hour ago for ten years, so that no
// committed certificate runs out), its certificate as a PEM file that a
// client can be told to trust, and server identities signed by it for the
// addresses and names a peer listens on. Nothing in the product trusts it.

#include <openssl/types.h>

#include <memory>
#include <string>
#include <vector>

namespace oxtest {

class TlsTestCa {
 public:
  // The CA of the process, made on first use (thread-safe); its file is
  // removed when the process ends.
  static const TlsTestCa& Get();
  ~TlsTestCa();
  TlsTestCa(const TlsTestCa&) = delete;
  TlsTestCa& operator=(const TlsTestCa&) = delete;

  // The PEM file of the CA's certificate (in the application home of the
  // test when OX_HOME is set, else in the temporary folder).
  const std::string& CaFile() const { return caFile_; }
  const std::string& CaCertificatePem() const { return caPem_; }

  struct Identity {
    std::string certificatePem;
    std::string privateKeyPem;
  };
  // A new key and a certificate for it, signed by the CA, naming the IP
  // addresses and DNS names as its subject's alternative names.
  Identity ServerIdentity(const std::vector<std::string>& ipAddresses, const std::vector<std::string>& dnsNames) const;

 private:
  TlsTestCa();

  struct KeyFree {
    void operator()(EVP_PKEY* key) const;
  };
  struct CertificateFree {
    void operator()(X509* certificate) const;
  };
  std::unique_ptr<EVP_PKEY, KeyFree> key_;
  std::unique_ptr<X509, CertificateFree> certificate_;
  std::string caPem_;
  std::string caFile_;
};

}  // namespace oxtest
