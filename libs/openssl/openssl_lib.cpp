#include "libs/openssl/openssl_lib.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <array>
#include <cstdlib>
#include <cstring>

#include "core/base/format.hpp"
#include "core/text/strings.encoding.hex.hpp"

namespace zorv {

std::string openssl_error_rec::ToString() const {
    if (code == 0) {
        return "0 - SSL_ERROR_NONE";
    }
    if (!filename.empty() || line != 0 || !funcname.empty()) {
        return format_text("%d - %s(%d):%s - %s", code, filename, line, funcname, data);
    }
    return data;
}

bool load_openssl() {
    static const bool loaded =
        OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr) == 1;
    return loaded;
}

std::string system_bundle_path() {
    const char* file = std::getenv("SSL_CERT_FILE");
    return file != nullptr && *file != '\0' ? std::string(file) : std::string("/etc/ssl/certs/ca-certificates.crt");
}

std::optional<std::vector<X509Ptr>> read_certificates_file(std::string_view path) {
    BioPtr bio;
    if (!open_file_bio(bio, path)) {
        return std::nullopt;
    }
    std::vector<X509Ptr> certificates;
    while (X509* x509 = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        certificates.emplace_back(x509);
    }
    ERR_clear_error();
    return certificates;
}

std::int32_t load_windows_root_store(X509StorePtr& store) {
    auto certificates = read_certificates_file(system_bundle_path());
    if (!certificates) {
        return -1;
    }
    store.reset(X509_STORE_new());
    std::int32_t added = 0;
    for (const X509Ptr& x509 : *certificates) {
        added += X509_STORE_add_cert(store.get(), x509.get()) == 1 ? 1 : 0;
    }
    ERR_clear_error();
    return added;
}

std::string bio_contents(BIO* bio) {
    BUF_MEM* memory = nullptr;
    if (bio == nullptr || BIO_get_mem_ptr(bio, &memory) != 1 || memory == nullptr) {
        return {};
    }
    return std::string(memory->data, memory->length);
}

namespace {

template <typename Write>
std::string into_memory(const Write& write) {
    const BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || !write(bio.get())) {
        return {};
    }
    return bio_contents(bio.get());
}

}  // namespace

std::string x509_to_pem(X509* x509) {
    return x509 == nullptr ? std::string() : into_memory([&](BIO* bio) { return PEM_write_bio_X509(bio, x509) == 1; });
}

std::string x509_to_der(X509* x509) {
    return x509 == nullptr ? std::string() : into_memory([&](BIO* bio) { return i2d_X509_bio(bio, x509) == 1; });
}

std::string x509_name_to_text(const X509_NAME* name, int indent, unsigned long flags) {
    return name == nullptr ? std::string()
                           : into_memory([&](BIO* bio) { return X509_NAME_print_ex(bio, name, indent, flags) >= 0; });
}

std::string extension_to_text(X509_EXTENSION* extension, unsigned long flags, int indent) {
    return extension == nullptr
               ? std::string()
               : into_memory([&](BIO* bio) { return X509V3_EXT_print(bio, extension, flags, indent) == 1; });
}

std::string private_key_to_pem(EVP_PKEY* key, std::string_view password) {
    if (key == nullptr) {
        return {};
    }
    const std::string secret(password);
    return into_memory([&](BIO* bio) {
        if (secret.empty()) {
            return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
        }
        return PEM_write_bio_PrivateKey(bio, key, EVP_aes_256_cbc(),
                                        reinterpret_cast<const unsigned char*>(secret.data()),
                                        static_cast<int>(secret.size()), nullptr, nullptr) == 1;
    });
}

std::string private_key_to_der(EVP_PKEY* key) {
    return key == nullptr ? std::string() : into_memory([&](BIO* bio) { return i2d_PrivateKey_bio(bio, key) == 1; });
}

X509Ptr certificate_from_bytes(std::string_view bytes) {
    BioPtr bio;
    if (!text_to_bio(bio, bytes)) {
        return nullptr;
    }
    X509Ptr x509(d2i_X509_bio(bio.get(), nullptr));
    if (!x509) {
        ERR_clear_error();
        (void)text_to_bio(bio, bytes);
        x509.reset(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    }
    ERR_clear_error();
    return x509;
}

X509Ptr load_certificate_file(std::string_view path) {
    BioPtr bio;
    if (!open_file_bio(bio, path)) {
        return nullptr;
    }
    std::string bytes;
    std::array<char, 16384> chunk{};
    int count = 0;
    while ((count = BIO_read(bio.get(), chunk.data(), static_cast<int>(chunk.size()))) > 0) {
        bytes.append(chunk.data(), static_cast<std::size_t>(count));
    }
    return certificate_from_bytes(bytes);
}

bool open_file_bio(BioPtr& bio, std::string_view file_name) {
    const std::string name(file_name);
    bio.reset(BIO_new(BIO_s_file()));
    if (bio && BIO_read_filename(bio.get(), name.c_str()) == 1) {
        return true;
    }
    bio.reset();
    ERR_clear_error();
    return false;
}

bool text_to_bio(BioPtr& bio, std::string_view text) {
    bio.reset(BIO_new(BIO_s_mem()));
    if (bio && (text.empty() ||
                BIO_write(bio.get(), text.data(), static_cast<int>(text.size())) == static_cast<int>(text.size()))) {
        return true;
    }
    bio.reset();
    return false;
}

bool der_to_private_key(std::string_view der, PKeyPtr& key) {
    BioPtr bio;
    if (!text_to_bio(bio, der)) {
        return false;
    }
    key.reset(d2i_PrivateKey_bio(bio.get(), nullptr));
    ERR_clear_error();
    return key != nullptr;
}

std::string last_error_text(std::uint32_t& code, bool clear) {
    code = static_cast<std::uint32_t>(ERR_get_error());
    std::array<char, 2048> buffer{};
    ERR_error_string_n(code, buffer.data(), buffer.size());
    if (clear) {
        ERR_clear_error();
    }
    return std::string(buffer.data(), ::strnlen(buffer.data(), buffer.size()));
}

std::int32_t get_error_stack(std::vector<openssl_error_rec>& list) {
    list.clear();
    const char* file = nullptr;
    const char* function = nullptr;
    const char* data = nullptr;
    int line = 0;
    int flags = 0;
    while (const unsigned long code = ERR_get_error_all(&file, &line, &function, &data, &flags)) {
        openssl_error_rec record;
        record.code = static_cast<std::int32_t>(code);
        record.filename = file != nullptr ? file : "";
        record.line = line;
        record.funcname = function != nullptr ? function : "";
        record.data = (flags & ERR_TXT_STRING) != 0 && data != nullptr ? data : "";
        record.flags = flags;
        if (record.data.empty()) {
            std::array<char, 2048> buffer{};
            ERR_error_string_n(code, buffer.data(), buffer.size());
            record.data = buffer.data();
        }
        list.push_back(std::move(record));
    }
    return static_cast<std::int32_t>(list.size());
}

TBytes serial_number_bytes(X509* x509) {
    if (x509 == nullptr) {
        return {};
    }
    const ASN1_INTEGER* serial = X509_get0_serialNumber(x509);
    const std::unique_ptr<BIGNUM, openssl_detail::Free> number(ASN1_INTEGER_to_BN(serial, nullptr));
    if (!number) {
        return {};
    }
    TBytes bytes(static_cast<std::size_t>(BN_num_bytes(number.get())));
    BN_bn2bin(number.get(), reinterpret_cast<unsigned char*>(bytes.data()));
    return bytes;
}

std::string certificate_sha256_hex(X509* x509) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (x509 == nullptr || X509_digest(x509, EVP_sha256(), digest.data(), &length) != 1) {
        return {};
    }
    return bytes_to_hex(std::string_view(reinterpret_cast<const char*>(digest.data()), length));
}

}  // namespace zorv
