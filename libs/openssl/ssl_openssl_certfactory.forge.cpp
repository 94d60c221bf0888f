// Forging certificates, and reading certificates back into templates.

#include "libs/openssl/ssl_openssl_certfactory.hpp"

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <array>
#include <cmath>

#include "core/base/strings.hpp"
#include "core/base/unicode.hpp"
#include "core/platform/whole_file.hpp"
#include "libs/openssl/ssl_openssl_keystock.hpp"

namespace zorv {
namespace {

constexpr std::size_t name_entry_limit = 64;
constexpr std::size_t authority_serial_bytes = 18;

struct ExtensionFree {
    void operator()(X509_EXTENSION* p) const noexcept { X509_EXTENSION_free(p); }
};
using ExtensionPtr = std::unique_ptr<X509_EXTENSION, ExtensionFree>;

// OpenSSL refuses name entries longer than 64 characters; the end of a host tells most about it.
std::string cut_name_entry(std::string_view value) {
    return std::string(last_code_points(value, name_entry_limit));
}

bool is_ca_constraint(std::string_view constraint) {
    std::string_view text = trim(constraint);
    if (text.size() >= 9 && equals_nocase(text.substr(0, 9), "critical,")) {
        text = trim(text.substr(9));
    }
    return text.size() >= 7 && equals_nocase(text.substr(0, 7), "CA:TRUE");
}

std::string hex_pairs(const unsigned char* bytes, std::size_t count) {
    static constexpr std::string_view digits = "0123456789ABCDEF";
    std::string text;
    for (std::size_t index = 0; index < count; ++index) {
        if (index > 0) {
            text += ':';
        }
        text += digits[bytes[index] >> 4];
        text += digits[bytes[index] & 15];
    }
    return text;
}

// The SHA-1 of the public key's DER, as OpenSSL prints key identifiers.
std::string key_identifier(EVP_PKEY* key) {
    unsigned char* der = nullptr;
    const int length = i2d_PUBKEY(key, &der);
    if (length <= 0) {
        return {};
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    const bool ok = EVP_Digest(der, static_cast<std::size_t>(length), digest.data(), &size, EVP_sha1(), nullptr) == 1;
    OPENSSL_free(der);
    return ok ? hex_pairs(digest.data(), size) : std::string();
}

bool add_extension(X509* x509, X509V3_CTX* context, int nid, const std::string& value) {
    if (value.empty()) {
        return true;
    }
    const ExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, context, nid, value.c_str()));
    if (!extension) {
        ERR_clear_error();
        return true;
    }
    return X509_add_ext(x509, extension.get(), -1) == 1;
}

// Each name goes into its own entry, so that no text can turn into further names.
GENERAL_NAME* general_name(const TSubjectAltName& alt_name) {
    int kind = 0;
    switch (alt_name.type) {
        case alt_name_type::DNS:
            kind = GEN_DNS;
            break;
        case alt_name_type::URI:
            kind = GEN_URI;
            break;
        case alt_name_type::email:
            kind = GEN_EMAIL;
            break;
        case alt_name_type::IP: {
            ASN1_OCTET_STRING* address = a2i_IPADDRESS(alt_name.name.c_str());
            if (address == nullptr) {
                return nullptr;
            }
            GENERAL_NAME* name = GENERAL_NAME_new();
            GENERAL_NAME_set0_value(name, GEN_IPADD, address);
            return name;
        }
        default:
            return nullptr;
    }
    ASN1_IA5STRING* text = ASN1_IA5STRING_new();
    if (text == nullptr || ASN1_STRING_set(text, alt_name.name.data(), static_cast<int>(alt_name.name.size())) != 1) {
        ASN1_IA5STRING_free(text);
        return nullptr;
    }
    GENERAL_NAME* name = GENERAL_NAME_new();
    GENERAL_NAME_set0_value(name, kind, text);
    return name;
}

bool add_alt_names(X509* x509, const std::vector<TSubjectAltName>& alt_names) {
    if (alt_names.empty()) {
        return true;
    }
    GENERAL_NAMES* names = sk_GENERAL_NAME_new_null();
    for (const TSubjectAltName& alt_name : alt_names) {
        GENERAL_NAME* name = general_name(alt_name);
        if (name == nullptr) {
            GENERAL_NAMES_free(names);
            return false;
        }
        sk_GENERAL_NAME_push(names, name);
    }
    const bool added = X509_add1_ext_i2d(x509, NID_subject_alt_name, names, 0, X509V3_ADD_DEFAULT) == 1;
    GENERAL_NAMES_free(names);
    return added;
}

bool set_serial(X509* x509, bool is_ca) {
    const std::unique_ptr<BIGNUM, openssl_detail::Free> number(BN_new());
    if (!number) {
        return false;
    }
    if (is_ca) {
        // Exactly 18 bytes that read as a positive number.
        std::array<unsigned char, authority_serial_bytes> bytes{};
        if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
            return false;
        }
        bytes[0] = static_cast<unsigned char>(1 + bytes[0] % 0x7F);
        BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), number.get());
    } else if (BN_rand(number.get(), 144, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ODD) != 1) {
        return false;
    }
    ASN1_INTEGER* serial = BN_to_ASN1_INTEGER(number.get(), nullptr);
    const bool set = serial != nullptr && X509_set_serialNumber(x509, serial) == 1;
    ASN1_INTEGER_free(serial);
    return set;
}

}  // namespace

bool TCertificateFactory::forge(const TCertificateTemplate& template_,
                                const std::shared_ptr<const TCertificateAuthority>& authority, bool self_signed,
                                TServerCertRecord& cr, std::int32_t& error_code, std::string& error_text,
                                const std::function<bool()>& wanted) {
    cr = TServerCertRecord{};
    cr.ca_skid = authority ? authority->subject_key_id : std::string();
    cr.key_bits = std::max<std::int32_t>(template_.key_bits, 2048);
    cr.target_host = template_.host_name;
    cr.alt_names = template_.alt_names;
    cr.subjects = template_.subjects;
    cr.not_before = template_.not_before;
    cr.not_after = template_.not_after;
    cr.basic_constraint = template_.basic_constraint;
    cr.key_usage = template_.key_usage;
    cr.ext_key_usage = template_.ext_key_usage;
    cr.info_access = template_.info_access;
    const bool is_ca = is_ca_constraint(template_.basic_constraint);
    self_signed = self_signed || !authority;

    const auto fail = [&](std::int32_t code) {
        std::uint32_t queued = 0;
        error_code = code;
        error_text = last_error_text(queued, true);
        return false;
    };
    // A file that can't be written fails with the system's words, which the error queue knows nothing of; the
    // thread's last error keeps the code for the caller.
    const auto write_failed = [&](std::string_view path, OsError error) {
        error_code = static_cast<std::int32_t>(set_last_os_error(error));
        error_text = fmt::format("{} can't be written: {}", path, os_error_message(error));
        return false;
    };

    // A key made ahead spares the host's first visit its making.
    const std::shared_ptr<TKeyStock> stock = key_stock();
    PKeyPtr key = stock ? stock->take(static_cast<unsigned int>(cr.key_bits)) : PKeyPtr();
    if (!key) {
        key = new_rsa_key(static_cast<unsigned int>(cr.key_bits), wanted);
    }
    if (wanted && !wanted()) {
        error_code = 1;
        error_text = "No connection waits for the certificate of " + template_.host_name + " any more";
        return false;
    }
    if (!key) {
        return fail(0);
    }
    const X509Ptr x509(X509_new());
    if (!x509 || X509_set_version(x509.get(), 2) != 1 || !set_serial(x509.get(), is_ca)) {
        return fail(0);
    }
    const TDateTime now = now_local();
    const auto offset = [&](TDateTime when) { return static_cast<long>(std::llround((when - now) * seconds_per_day)); };
    if (X509_gmtime_adj(X509_getm_notBefore(x509.get()), offset(template_.not_before)) == nullptr ||
        X509_gmtime_adj(X509_getm_notAfter(x509.get()), offset(template_.not_after)) == nullptr) {
        return fail(0);
    }
    if (X509_set_pubkey(x509.get(), key.get()) != 1) {
        return fail(0);
    }
    X509_NAME* subject = X509_get_subject_name(x509.get());
    for (const TSubjectName& entry : template_.subjects) {
        const std::string value = cut_name_entry(entry.n);
        if (X509_NAME_add_entry_by_txt(subject, entry.s.c_str(), MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0) != 1) {
            return fail(0);
        }
    }
    X509* issuer = self_signed ? x509.get() : authority->certificate.get();
    if (X509_set_issuer_name(x509.get(), X509_get_subject_name(issuer)) != 1) {
        return fail(0);
    }

    X509V3_CTX context;
    X509V3_set_ctx(&context, issuer, x509.get(), nullptr, nullptr, 0);
    if (!add_extension(x509.get(), nullptr, NID_basic_constraints, template_.basic_constraint) ||
        !add_extension(x509.get(), nullptr, NID_key_usage, template_.key_usage) ||
        !add_extension(x509.get(), nullptr, NID_ext_key_usage, template_.ext_key_usage) ||
        !add_extension(x509.get(), &context, NID_info_access, template_.info_access)) {
        return fail(0);
    }
    // Strict verifiers want both identifiers on every certificate.
    const std::string subject_key_id = key_identifier(key.get());
    if (!add_extension(x509.get(), nullptr, NID_subject_key_identifier, subject_key_id)) {
        return fail(0);
    }
    if (!self_signed && !authority->subject_key_id.empty() &&
        !add_extension(x509.get(), &context, NID_authority_key_identifier, "keyid:always")) {
        return fail(0);
    }
    if (!add_alt_names(x509.get(), template_.alt_names)) {
        return fail(0);
    }
    EVP_PKEY* signer = self_signed ? key.get() : authority->key.get();
    if (X509_sign(x509.get(), signer, EVP_sha256()) < 1) {
        return fail(0);
    }
    cr.cert_blob = x509_to_der(x509.get());
    cr.priv_blob = private_key_to_der(key.get());
    if (cr.cert_blob.empty() || cr.priv_blob.empty()) {
        return fail(0);
    }
    if (!template_.cert_path.empty()) {
        const std::string pem = x509_to_pem(x509.get());
        if (pem.empty()) {
            return fail(0);
        }
        if (const OsError error = replace_file(template_.cert_path, bytes_of(pem), 0644)) {
            return write_failed(template_.cert_path, error);
        }
    }
    if (!template_.pkey_path.empty()) {
        const std::string pem = private_key_to_pem(key.get(), template_.pkey_password);
        if (pem.empty()) {
            return fail(0);
        }
        if (const OsError error = replace_file(template_.pkey_path, bytes_of(pem), 0600)) {
            return write_failed(template_.pkey_path, error);
        }
        if (!template_.pkey_password.empty()) {
            const std::string password = "\xEF\xBB\xBF" + template_.pkey_password;
            if (const OsError error = replace_file(template_.pkey_path + ".password", bytes_of(password), 0600)) {
                return write_failed(template_.pkey_path + ".password", error);
            }
        }
    }
    cr.source = cert_source::generated;
    cr.usage_count = 0;
    return true;
}

bool TCertificateFactory::make_host_certificate_from_template(const TCertificateTemplate& template_,
                                                              TServerCertRecord& cr) {
    Lock lock(Fsync);
    const auto authority = Fauthority;
    const bool self_signed = Fself_sign;
    lock.unlock();
    std::int32_t code = 0;
    std::string text;
    const bool forged = forge(template_, authority, self_signed, cr, code, text);
    if (!forged) {
        lock.lock();
        Ferror_code = code;
        Ferror_text = text;
    }
    return forged;
}

bool TCertificateFactory::generate_certificate(const TCertificateTemplate& template_) {
    TServerCertRecord record;
    return make_host_certificate_from_template(template_, record);
}

bool TCertificateFactory::make_host_certificate_from_model(std::string_view hostname, X509* model,
                                                           TServerCertRecord& cr) {
    TCertificateTemplate template_;
    if (!load_certificate_x509(model, template_) || template_.alt_names.empty()) {
        return false;
    }
    template_.host_name = std::string(hostname);
    template_.info_access.clear();
    template_.subject_key_id.clear();
    template_.key_bits = std::max<std::int32_t>(template_.key_bits, 2048);
    if (is_ca_constraint(template_.basic_constraint)) {
        template_.basic_constraint = "CA:FALSE";
    }
    return make_host_certificate_from_template(template_, cr);
}

namespace {

std::string printed_extension(X509* cert, int nid) {
    const int index = X509_get_ext_by_NID(cert, nid, -1);
    return index < 0 ? std::string() : std::string(trim(extension_to_text(X509_get_ext(cert, index), 0, 0)));
}

std::string entry_text(const ASN1_STRING* value) {
    unsigned char* utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, value);
    std::string text =
        length > 0 ? std::string(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length)) : std::string();
    OPENSSL_free(utf8);
    return text;
}

TDateTime local_time_of(const ASN1_TIME* when, TDateTime now) {
    int days = 0;
    int seconds = 0;
    if (when == nullptr || ASN1_TIME_diff(&days, &seconds, nullptr, when) != 1) {
        return now;
    }
    return now + days + seconds / seconds_per_day;
}

}  // namespace

bool TCertificateFactory::load_certificate_x509(X509* cert, TCertificateTemplate& template_) {
    if (cert == nullptr) {
        return false;
    }
    const X509_NAME* subject = X509_get_subject_name(cert);
    if (x509_name_to_text(subject, 0, XN_FLAG_RFC2253).size() < 4) {
        return false;
    }
    template_ = TCertificateTemplate{};
    for (int index = 0; index < X509_get_ext_count(cert); ++index) {
        X509_EXTENSION* extension = X509_get_ext(cert, index);
        if (OBJ_obj2nid(X509_EXTENSION_get_object(extension)) == NID_subject_alt_name) {
            parse_alt_names(template_.alt_names, trim(extension_to_text(extension, 0, 0)));
        }
    }
    // Walk the entries: a comma inside a value must not split it.
    bool found_cn = false;
    for (int index = 0; index < X509_NAME_entry_count(subject); ++index) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(subject, index);
        const int nid = OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry));
        const char* short_name = nid != NID_undef ? OBJ_nid2sn(nid) : nullptr;
        std::array<char, 128> oid{};
        if (short_name == nullptr) {
            OBJ_obj2txt(oid.data(), static_cast<int>(oid.size()), X509_NAME_ENTRY_get_object(entry), 1);
            short_name = oid.data();
        }
        TSubjectName name{short_name, entry_text(X509_NAME_ENTRY_get_data(entry))};
        if (name.s == "CN" && !found_cn) {
            found_cn = true;
            template_.host_name = name.n;
            template_.subjects.insert(template_.subjects.begin(), std::move(name));
        } else {
            template_.subjects.push_back(std::move(name));
        }
    }
    const TDateTime now = now_local();
    template_.not_after = local_time_of(X509_get0_notAfter(cert), now);
    template_.not_before = local_time_of(X509_get0_notBefore(cert), now);
    template_.basic_constraint = printed_extension(cert, NID_basic_constraints);
    template_.key_usage = printed_extension(cert, NID_key_usage);
    template_.ext_key_usage = printed_extension(cert, NID_ext_key_usage);
    template_.info_access = printed_extension(cert, NID_info_access);
    template_.subject_key_id = printed_extension(cert, NID_subject_key_identifier);
    if (EVP_PKEY* key = X509_get0_pubkey(cert)) {
        template_.key_bits = EVP_PKEY_get_bits(key);
    }
    ERR_clear_error();
    return found_cn;
}

bool TCertificateFactory::load_certificate(std::string_view path, TCertificateTemplate& template_) {
    const X509Ptr x509 = load_certificate_file(path);
    return load_certificate_x509(x509.get(), template_);
}

bool TCertificateFactory::load_certificate_from_PEM(std::string_view text, TCertificateTemplate& template_) {
    BioPtr bio;
    if (!text_to_bio(bio, text)) {
        return false;
    }
    const X509Ptr x509(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    ERR_clear_error();
    return load_certificate_x509(x509.get(), template_);
}

bool TCertificateFactory::load_certificate_from_DER(ByteView data, TCertificateTemplate& template_) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    const X509Ptr x509(d2i_X509(nullptr, &bytes, static_cast<long>(data.size())));
    ERR_clear_error();
    return load_certificate_x509(x509.get(), template_);
}

std::string TCertificateFactory::adjust_hostname(std::string_view hn) {
    const std::vector<std::string_view> labels = split(hn, ".");
    if (labels.size() < 4) {
        return std::string(hn);
    }
    std::string adjusted = "*";
    for (std::size_t index = labels.size() - 3; index < labels.size(); ++index) {
        adjusted += '.';
        adjusted += labels[index];
    }
    return adjusted;
}

}  // namespace zorv
