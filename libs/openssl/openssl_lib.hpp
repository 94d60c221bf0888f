#pragma once

// OpenSSL 3, linked and called directly, and the few compound operations that the TLS connections and the
// certificate factory share.

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.hpp"

namespace zorv {

namespace openssl_detail {
struct Free {
    void operator()(BIO* p) const noexcept { BIO_free_all(p); }
    void operator()(X509* p) const noexcept { X509_free(p); }
    void operator()(EVP_PKEY* p) const noexcept { EVP_PKEY_free(p); }
    void operator()(X509_STORE* p) const noexcept { X509_STORE_free(p); }
    void operator()(SSL_CTX* p) const noexcept { SSL_CTX_free(p); }
    void operator()(SSL* p) const noexcept { SSL_free(p); }
    void operator()(X509_EXTENSION* p) const noexcept { X509_EXTENSION_free(p); }
    void operator()(BIGNUM* p) const noexcept { BN_clear_free(p); }
};
}  // namespace openssl_detail

using BioPtr = std::unique_ptr<BIO, openssl_detail::Free>;
using X509Ptr = std::unique_ptr<X509, openssl_detail::Free>;
using PKeyPtr = std::unique_ptr<EVP_PKEY, openssl_detail::Free>;
using X509StorePtr = std::unique_ptr<X509_STORE, openssl_detail::Free>;
using SslCtxPtr = std::unique_ptr<SSL_CTX, openssl_detail::Free>;
using SslPtr = std::unique_ptr<SSL, openssl_detail::Free>;

/// One entry of OpenSSL's error queue, or one of the program's own.
struct openssl_error_rec {
    std::int32_t code = 0;  ///< OpenSSL's packed code, or an own one
    std::string filename;
    std::int32_t line = 0;
    std::string funcname;
    std::string data;  ///< OpenSSL's additional data, or the error's text
    std::int32_t flags = 0;

    /// "0 - SSL_ERROR_NONE" for code 0; "code - file(line):function - data" when a place is known; else the data.
    [[nodiscard]] std::string ToString() const;
};

/// Initialises OpenSSL once; later calls answer at once. False only when OpenSSL refuses to start.
[[nodiscard]] bool load_openssl();

/// The trust anchors of the system: the file named by SSL_CERT_FILE, else the distribution's bundle.
[[nodiscard]] std::string system_bundle_path();
/// Every certificate of the system bundle in a new store: the count added, 0 for none, -1 when it doesn't open.
[[nodiscard]] std::int32_t load_windows_root_store(X509StorePtr& store);
/// Every certificate of a PEM file, in file order; nothing when it doesn't open.
[[nodiscard]] std::optional<std::vector<X509Ptr>> read_certificates_file(std::string_view path);

/// Empty on any failure.
[[nodiscard]] std::string x509_to_pem(X509* x509);
[[nodiscard]] std::string x509_to_der(X509* x509);
[[nodiscard]] std::string x509_name_to_text(const X509_NAME* name, int indent, unsigned long flags);
[[nodiscard]] std::string extension_to_text(X509_EXTENSION* extension, unsigned long flags, int indent);
/// The key as PEM, encrypted with aes-256-cbc when `password` is not empty; empty on failure.
[[nodiscard]] std::string private_key_to_pem(EVP_PKEY* key, std::string_view password);
[[nodiscard]] std::string private_key_to_der(EVP_PKEY* key);

/// A certificate from DER or PEM bytes (DER tried first); null when neither reads.
[[nodiscard]] X509Ptr certificate_from_bytes(std::string_view bytes);
/// A certificate file in either form; null when it can't be read.
[[nodiscard]] X509Ptr load_certificate_file(std::string_view path);

/// A file opened for reading; false (and no BIO) when it doesn't open.
[[nodiscard]] bool open_file_bio(BioPtr& bio, std::string_view file_name);
/// A memory BIO holding all of `text`.
[[nodiscard]] bool text_to_bio(BioPtr& bio, std::string_view text);
/// Everything a memory BIO holds.
[[nodiscard]] std::string bio_contents(BIO* bio);
[[nodiscard]] bool der_to_private_key(std::string_view der, PKeyPtr& key);

/// Takes the oldest queued error: its code and text. With `clear` the rest of the queue goes too.
[[nodiscard]] std::string last_error_text(std::uint32_t& code, bool clear);
/// Drains the calling thread's error queue, oldest first. Returns the count.
std::int32_t get_error_stack(std::vector<openssl_error_rec>& list);

/// The serial number as big-endian bytes; empty without a certificate.
[[nodiscard]] TBytes serial_number_bytes(X509* x509);
/// The SHA-256 of the certificate's DER, as 64 lower-case hexadecimal digits.
[[nodiscard]] std::string certificate_sha256_hex(X509* x509);

}  // namespace zorv
