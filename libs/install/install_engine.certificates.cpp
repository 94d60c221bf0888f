// Trusting and distrusting a certificate in a store of the machine. The file is read with the caller's rights and
// parsed before anything in the store changes; the store then sees a private in-memory copy, never the caller's path.

#include "libs/install/install_engine.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "core/platform/descriptor.hpp"
#include "libs/install/install_engine.operations.hpp"
#include "libs/install/install_engine.paths.hpp"
#include "libs/openssl/openssl_lib.hpp"
#include "libs/openssl/ssl.store.hpp"

namespace zorv::install_engine {

namespace {

// A certificate file is small; anything larger is not one.
constexpr std::size_t max_certificate_bytes = 1024 * 1024;

// A failed store change always ends with an error, also when the store left none.
OsError failure_code() {
    const OsError error = last_os_error();
    return error != os_error::success ? error : os_error::gen_failure;
}

// The certificate of the caller's file as PEM in a file that only this process can name.
struct TPrivateCertificate {
    Descriptor memory;
    std::string path;
};

OsError read_caller_file(const std::string& path, const TEngineCaller& caller, std::string& bytes) {
    TEnginePath place;
    if (const OsError error = open_engine_path(path, caller, false, place)) {
        return error;
    }
    Descriptor file;
    struct stat status {};
    if (const OsError error = open_engine_source(place, caller, file, status)) {
        return error;
    }
    if (static_cast<std::uint64_t>(status.st_size) > max_certificate_bytes) {
        return os_error::invalid_data;
    }
    bytes.resize(static_cast<std::size_t>(status.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = ::read(file.get(), bytes.data() + done, bytes.size() - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return got < 0 ? os_error_from_errno() : os_error::read_fault;
        }
        done += static_cast<std::size_t>(got);
    }
    return os_error::success;
}

OsError private_certificate(const std::string& path, const TEngineCaller& caller, TPrivateCertificate& result) {
    std::string bytes;
    if (const OsError error = read_caller_file(path, caller, bytes)) {
        return error;
    }
    const X509Ptr x509 = certificate_from_bytes(bytes);
    if (!x509) {
        return os_error::invalid_data;
    }
    const std::string pem = x509_to_pem(x509.get());
    result.memory = Descriptor(::memfd_create("certificate", MFD_CLOEXEC));
    if (!result.memory) {
        return os_error_from_errno();
    }
    if (const OsError error = write_all(result.memory.get(), bytes_of(pem)); error != os_error::success) {
        return error;
    }
    result.path = "/proc/self/fd/" + std::to_string(result.memory.get());
    return os_error::success;
}

// The store functions keep apart what each user added: the engine's caller is that user.
bool known_store(std::string_view store, const TEngineCaller& caller) {
    if (ssl::store::store_from_name(store) == ssl::store::store_kind::none) {
        return false;
    }
    auto environment = ssl::store::store_environment();
    environment.requesting_uid = caller.uid;
    ssl::store::set_store_environment(std::move(environment));
    return true;
}

OsError end_with_failure(IRemoteOperationPerformer& operation, std::string_view verb, OsError error) {
    operation.add_report("Certificate " + quoted(operation.source()) + " can't be " + std::string(verb) + " store " +
                         quoted(operation.target()) + " - " + os_error_message(error));
    return error;
}

}  // namespace

OsError install_certificate(IRemoteOperationPerformer& operation, const TEngineCaller& caller) {
    operation.start_op(0, 0);
    constexpr std::string_view verb = "added in";
    if (!known_store(operation.target(), caller)) {
        return end_with_failure(operation, verb, os_error::file_not_found);
    }
    TPrivateCertificate certificate;
    if (const OsError error = private_certificate(operation.source(), caller, certificate)) {
        return end_with_failure(operation, verb, error);
    }
    // The old certificate goes only once the new one is known to be good; whether it was there doesn't matter.
    const std::string replaced = operation.params("cert_cname");
    (void)ssl::store::remove_certificate(replaced.empty() ? certificate.path : replaced, operation.target());
    if (!ssl::store::install_certificate_file(certificate.path, operation.target())) {
        return end_with_failure(operation, verb, failure_code());
    }
    operation.add_report("Certificate added in store");
    return os_error::success;
}

OsError remove_certificate(IRemoteOperationPerformer& operation, const TEngineCaller& caller) {
    operation.start_op(0, 0);
    constexpr std::string_view verb = "removed from";
    if (!known_store(operation.target(), caller)) {
        return end_with_failure(operation, verb, os_error::file_not_found);
    }
    // A path that names no file the caller can read is a subject text.
    TPrivateCertificate certificate;
    const bool by_file = private_certificate(operation.source(), caller, certificate) == os_error::success;
    if (!ssl::store::remove_certificate(by_file ? certificate.path : operation.source(), operation.target())) {
        return end_with_failure(operation, verb, failure_code());
    }
    operation.add_report("Certificate removed from store");
    return os_error::success;
}

}  // namespace zorv::install_engine
