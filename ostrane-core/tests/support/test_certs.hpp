/*
 * Builds a two-level chain: a self-signed root with its own P-256 key, then a server certificate
 * issued under it, both returned as PEM text with the server's key. Each call makes new keys, so a
 * client has to trust the ca_cert_pem from the same call that made the server certificate. The
 * root's private key is dropped on return, so nothing more can be issued under that root. Failed
 * key generation, extensions or signing throw std::runtime_error; write_server_files is a separate
 * step for servers that read files.
 */
#pragma once
// Test support: a throw-away certificate authority and a server certificate signed by
// it, made in memory with OpenSSL, for TLS tests against loopback servers.

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace ostrane_test {

struct TestCertificates {
  std::string ca_cert_pem;
  std::string server_cert_pem;
  std::string server_key_pem;
};

namespace certs_detail {

struct Deleter {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter>;
using Cert = std::unique_ptr<X509, Deleter>;
using Bio = std::unique_ptr<BIO, Deleter>;

inline void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

inline Key make_key() {
  Key key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key generation");
  return key;
}

// `value` uses OpenSSL's config syntax. The context carries both certificates because some values
// are computed from them: "hash" digests the subject's public key, so that key must be set first.
inline void add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  // X509_add_ext stored a copy, so this one is still ours to free.
  X509_EXTENSION_free(ext);
}

// A null `issuer` makes the certificate self-signed; `issuer_key` must then be the same pair as
// `key`.
inline Cert make_cert(EVP_PKEY* key, const std::string& cn, X509* issuer, EVP_PKEY* issuer_key,
                      long serial, const std::vector<std::pair<int, std::string>>& exts) {
  Cert cert(X509_new());
  // The field counts from zero: 2 means X.509 v3, which extensions require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Starting an hour back tolerates small clock differences; the end is seven days from now.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  // Extensions go in before signing, since the signature covers them.
  for (const auto& [nid, value] : exts) add_ext(cert.get(), signer, nid, value);
  check(X509_sign(cert.get(), issuer_key, EVP_sha256()) > 0, "signing");
  return cert;
}

inline std::string pem(X509* cert) {
  Bio bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(bio.get(), cert);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  // `data` points into the BIO's own buffer, so the text is copied before the BIO is freed.
  return std::string(data, static_cast<std::size_t>(n));
}

inline std::string pem(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  // No cipher is given, so the key is written unencrypted and loads without a passphrase.
  PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(n));
}

}  // namespace certs_detail

// `subject_alt_names` in OpenSSL's form, e.g. "DNS:localhost" or "DNS:localhost,IP:127.0.0.1".
inline TestCertificates make_test_certificates(const std::string& subject_alt_names) {
  using namespace certs_detail;
  Key ca_key = make_key();
  Cert ca = make_cert(ca_key.get(), "ostrane test CA", nullptr, ca_key.get(), 1,
                      {{NID_basic_constraints, "critical,CA:TRUE"},
                       {NID_key_usage, "critical,keyCertSign,cRLSign"},
                       {NID_subject_key_identifier, "hash"}});
  Key server_key = make_key();
  Cert server = make_cert(server_key.get(), "ostrane test server", ca.get(), ca_key.get(), 2,
                          {{NID_basic_constraints, "CA:FALSE"},
                           {NID_key_usage, "critical,digitalSignature"},
                           {NID_ext_key_usage, "serverAuth"},
                           {NID_subject_alt_name, subject_alt_names}});
  return {pem(ca.get()), pem(server.get()), pem(server_key.get())};
}

// Writes the server certificate and key to `dir` (cert.pem, key.pem) for a child process.
inline void write_server_files(const TestCertificates& c, const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  // Each temporary stream closes at the end of its statement, so a child started afterwards
  // doesn't find text still buffered here.
  std::ofstream(dir / "cert.pem") << c.server_cert_pem;
  std::ofstream(dir / "key.pem") << c.server_key_pem;
}

}  // namespace ostrane_test
