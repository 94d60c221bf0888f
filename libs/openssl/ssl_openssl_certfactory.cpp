#include "libs/openssl/ssl_openssl_certfactory.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "core/path/path.utils.known_folders.hpp"
#include "libs/openssl/ssl.store.hpp"
#include "libs/openssl/ssl_openssl_keystock.hpp"

namespace zorv {
namespace {

struct TPrivKeyOpaqueInfo {
    std::string password;
    int call_count = 0;
};

int password_callback(char* buffer, int size, int /*rwflag*/, void* user_data) {
    auto* info = static_cast<TPrivKeyOpaqueInfo*>(user_data);
    if (info == nullptr) {
        return -1;
    }
    ++info->call_count;
    const int count = std::min(size, static_cast<int>(info->password.size()));
    std::memcpy(buffer, info->password.data(), static_cast<std::size_t>(count));
    return count;
}

bool file_exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool folder_exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string path_in(std::string_view folder, std::string_view name) {
    std::string path(folder);
    if (!path.empty() && !path.ends_with('/')) {
        path += '/';
    }
    return path + std::string(name);
}

}  // namespace

struct TCertificateFactory::Forging {
    enum class State : std::uint8_t { queued, running, dropped };
    TForgeWait
        wait;  ///< through the runner; empty: made on the thread of the first caller, the others wait for `Fforged`
    std::size_t waiters = 0;  ///< under the lock
    /// Queued until the work starts; dropped by the last waiter that leaves, which stops a work that runs.
    std::atomic<State> state = State::queued;
    // Written by the work, under the lock.
    std::shared_ptr<TServerCertRecord> record;  ///< made, for the authority that is still loaded
    std::int32_t code = 0;
    std::string text;
};

TCertificateFactory::~TCertificateFactory() {
    {
        // The works of the runner that nobody waits for any more still end here.
        Lock lock(Fsync);
        for (auto& [host, forging] : Fin_flight) {
            forging->state = Forging::State::dropped;
        }
        Fforged.wait(lock, [&] { return Frunning_forges == 0; });
    }
    reset();
    free_SSL_contexts(true);
}

std::string TCertificateFactory::ca_folder() {
    const Lock lock(Fsync);
    return Fca_folder;
}

void TCertificateFactory::set_ca_folder(std::string_view folder) {
    const Lock lock(Fsync);
    Fca_folder = folder;
}

std::string TCertificateFactory::cache_folder() {
    const Lock lock(Fsync);
    return Fcache_folder;
}

void TCertificateFactory::set_cache_folder(std::string_view folder) {
    const Lock lock(Fsync);
    Fcache_folder = folder;
}

std::string TCertificateFactory::trusted_cas_file() {
    const Lock lock(Fsync);
    return ftrusted_cas_file;
}

void TCertificateFactory::set_trusted_cas_file(std::string_view file) {
    const Lock lock(Fsync);
    ftrusted_cas_file = file;
    drop_client_context();
}

std::string TCertificateFactory::trusted_cas_directory() {
    const Lock lock(Fsync);
    return ftrusted_cas_directory;
}

void TCertificateFactory::set_trusted_cas_directory(std::string_view folder) {
    const Lock lock(Fsync);
    ftrusted_cas_directory = folder;
    drop_client_context();
}

std::string TCertificateFactory::ca_path() {
    const Lock lock(Fsync);
    return Fca_path;
}

bool TCertificateFactory::self_sign() {
    const Lock lock(Fsync);
    return Fself_sign;
}

void TCertificateFactory::set_self_sign(bool value) {
    const Lock lock(Fsync);
    Fself_sign = value;
}

bool TCertificateFactory::initialised() {
    const Lock lock(Fsync);
    return Finitialised;
}

std::int32_t TCertificateFactory::error_code() {
    const Lock lock(Fsync);
    return Ferror_code;
}

std::string TCertificateFactory::error_text() {
    const Lock lock(Fsync);
    return Ferror_text;
}

ehttps_support_state TCertificateFactory::init(std::string_view aca_folder, std::string_view acache_folder,
                                               std::string_view pk_password) {
    const Lock lock(Fsync);
    Fcache_folder = acache_folder;
    if (Finitialised) {
        return ehttps_support_state::https_support_enabled;
    }
    Fca_folder = aca_folder;
    const std::string folder = expand_path_variables(aca_folder);
    const ehttps_support_state state = load_authority_locked(path_in(folder, ca_certificate_file_name),
                                                             path_in(folder, ca_key_file_name), pk_password);
    Finitialised = state == ehttps_support_state::https_support_enabled;
    if (Finitialised) {
        purge_disk_cache_locked();
    }
    return state;
}

ehttps_support_state TCertificateFactory::load_certificate_authority(std::string_view ca_cert_path,
                                                                     std::string_view ca_privkey_path,
                                                                     std::string_view pk_password) {
    const Lock lock(Fsync);
    return load_authority_locked(ca_cert_path, ca_privkey_path, pk_password);
}

ehttps_support_state TCertificateFactory::load_authority_locked(std::string_view ca_cert_path,
                                                                std::string_view ca_privkey_path,
                                                                std::string_view pk_password) {
    using enum ehttps_support_state;
    const std::string cert_path(ca_cert_path);
    const std::string key_path(ca_privkey_path);
    if (!file_exists(cert_path)) {
        return https_support_ca_not_found;
    }
    if (!file_exists(key_path)) {
        return https_support_privkey_not_found;
    }
    for (const std::string& path : {cert_path, key_path}) {
        if (::access(path.c_str(), R_OK) != 0 && (errno == EACCES || errno == EPERM)) {
            return https_support_access_denied;
        }
    }
    BioPtr bio;
    if (!open_file_bio(bio, cert_path)) {
        return https_support_damaged_data;
    }
    auto authority = std::make_shared<TCertificateAuthority>();
    authority->certificate.reset(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!authority->certificate) {
        ERR_clear_error();
        return https_support_damaged_data;
    }
    Fca_path = cert_path;
    if (!open_file_bio(bio, key_path)) {
        return https_support_damaged_data;
    }
    TPrivKeyOpaqueInfo info{std::string(pk_password)};
    authority->key.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, password_callback, &info));
    ERR_clear_error();
    if (!authority->key) {
        return info.call_count > 0 ? https_support_bad_password : https_support_damaged_data;
    }
    if (X509_check_private_key(authority->certificate.get(), authority->key.get()) != 1) {
        ERR_clear_error();
        return https_support_damaged_data;
    }
    const int index = X509_get_ext_by_NID(authority->certificate.get(), NID_subject_key_identifier, -1);
    if (index >= 0) {
        authority->subject_key_id = extension_to_text(X509_get_ext(authority->certificate.get(), index), 0, 0);
        while (!authority->subject_key_id.empty() &&
               std::isspace(static_cast<unsigned char>(authority->subject_key_id.back())) != 0) {
            authority->subject_key_id.pop_back();
        }
    }
    const TBytes serial = serial_number_bytes(authority->certificate.get());
    Fauthority = std::move(authority);
    // Whatever was forged or lent before was signed by another authority.
    drop_memory_and_contexts();
    // Hosts can be forged from now on: their keys are made ahead while nothing else needs the processor.
    if (const std::shared_ptr<TKeyStock> stock = key_stock()) {
        stock->fill();
    }
    return ssl::store::find_certificate(cert_path, serial, ssl::store::store_kind::ROOT) ? https_support_enabled
                                                                                         : https_support_ca_not_trusted;
}

void TCertificateFactory::reset() {
    const Lock lock(Fsync);
    Fauthority.reset();
    Finitialised = false;
    drop_memory_and_contexts();
}

void TCertificateFactory::drop_memory_and_contexts() {
    Fdict.clear();
    for (auto& [host, entry] : Fcontext_dict) {
        if (entry.ref_count > 0) {
            Fdetached[entry.context] += entry.ref_count;
        }
        SSL_CTX_free(entry.context);
    }
    Fcontext_dict.clear();
}

void TCertificateFactory::drop_client_context() {
    if (Fclient_ctx == nullptr) {
        return;
    }
    if (Fclient_ref_count > 0) {
        Fdetached[Fclient_ctx] += Fclient_ref_count;
    }
    SSL_CTX_free(Fclient_ctx);
    Fclient_ctx = nullptr;
    Fclient_ref_count = 0;
}

namespace {

std::mutex& forge_runner_lock() {
    static std::mutex lock;
    return lock;
}

TForgeRunner& installed_forge_runner() {
    static TForgeRunner runner;
    return runner;
}

TForgeRunner forge_runner() {
    const std::scoped_lock lock(forge_runner_lock());
    return installed_forge_runner();
}

std::mutex& handshake_runner_lock() {
    static std::mutex lock;
    return lock;
}

THandshakeRunner& installed_handshake_runner() {
    static THandshakeRunner runner;
    return runner;
}

}  // namespace

void set_forge_runner(TForgeRunner runner) {
    const std::scoped_lock lock(forge_runner_lock());
    installed_forge_runner() = std::move(runner);
}

void set_handshake_runner(THandshakeRunner runner) {
    const std::scoped_lock lock(handshake_runner_lock());
    installed_handshake_runner() = std::move(runner);
}

void run_handshake_work(const std::function<void()>& work) {
    THandshakeRunner runner;
    {
        const std::scoped_lock lock(handshake_runner_lock());
        runner = installed_handshake_runner();
    }
    if (runner) {
        runner(work);
    } else {
        work();
    }
}

bool TCertificateFactory::make_host_certificate(TCertificateTemplate& template_, std::string& cert, std::string& pk) {
    Lock lock(Fsync);
    return make_host_certificate_locked(lock, template_, cert, pk);
}

// A key takes long to make: it is made outside the lock, and only once for a host that several connections want.
bool TCertificateFactory::make_host_certificate_locked(Lock& lock, TCertificateTemplate& template_, std::string& cert,
                                                       std::string& pk) {
    const std::string host = template_.host_name;
    if (!forgeable_host(host)) {
        Ferror_code = 1;
        Ferror_text = "Not a host name: " + host;
        return false;
    }
    std::shared_ptr<TServerCertRecord> record;
    const TForgeRunner runner = forge_runner();
    if (runner && !find_cached_record(host, record)) {
        if (!forge_through_runner(lock, runner, template_, record)) {
            return false;
        }
    }
    while (!record && !find_cached_record(host, record)) {
        if (!Fin_flight.contains(host)) {
            break;
        }
        Fforged.wait(lock);
    }
    if (!record) {
        const auto authority = Fauthority;
        const bool self_signed = Fself_sign;
        auto forged = std::make_shared<TServerCertRecord>();
        std::int32_t code = 0;
        std::string text;
        const std::string folder = expanded_cache_folder();
        Fin_flight[host] = std::make_shared<Forging>();
        lock.unlock();
        const bool made = forge(template_, authority, self_signed, *forged, code, text);
        if (made) {
            // A record of an authority replaced meanwhile is refused when it is read.
            save_disk_record(*forged, folder);
        }
        lock.lock();
        Fin_flight.erase(host);
        Fforged.notify_all();
        if (!made) {
            Ferror_code = code;
            Ferror_text = text;
            return false;
        }
        // A record of another authority must not be cached for this one.
        if (authority != Fauthority) {
            return false;
        }
        forged->usage_count = 1;
        cache_record(forged);
        record = forged;
    }
    cert = record->cert_blob;
    pk = record->priv_blob;
    template_.usage_count = record->usage_count;
    template_.source = record->source;
    return true;
}

bool TCertificateFactory::forge_through_runner(Lock& lock, const TForgeRunner& runner,
                                               const TCertificateTemplate& template_,
                                               std::shared_ptr<TServerCertRecord>& record) {
    const std::string& host = template_.host_name;
    std::shared_ptr<Forging> forging;
    if (const auto found = Fin_flight.find(host); found != Fin_flight.end()) {
        forging = found->second;
        if (!forging->wait) {
            // Made on a caller's thread, before the runner came: waited for as such.
            return true;
        }
    } else {
        forging = std::make_shared<Forging>();
        ++Frunning_forges;
        // The work owns what it uses: its callers may all have left when it runs.
        forging->wait = runner([this, forging, template_, authority = Fauthority, self_signed = Fself_sign,
                                folder = expanded_cache_folder()] {
            using State = Forging::State;
            auto queued = State::queued;
            if (forging->state.compare_exchange_strong(queued, State::running)) {
                TServerCertRecord forged;
                std::int32_t code = 0;
                std::string text;
                const bool made = forge(template_, authority, self_signed, forged, code, text,
                                        [&forging] { return forging->state != State::dropped; });
                if (made) {
                    // A record of an authority replaced meanwhile is refused when it is read.
                    save_disk_record(forged, folder);
                }
                const Lock done(Fsync);
                forging->code = code;
                forging->text = text;
                // A record of another authority must not be cached for this one.
                if (made && authority == Fauthority) {
                    forging->record = std::make_shared<TServerCertRecord>(std::move(forged));
                    forging->record->usage_count = 1;
                    cache_record(forging->record);
                }
                if (const auto found = Fin_flight.find(template_.host_name);
                    found != Fin_flight.end() && found->second == forging) {
                    Fin_flight.erase(found);
                }
            }
            const Lock done(Fsync);
            --Frunning_forges;
            Fforged.notify_all();
        });
        Fin_flight[host] = forging;
    }
    ++forging->waiters;
    const TForgeWait wait = forging->wait;
    lock.unlock();
    const bool ended = wait(template_.client);
    lock.lock();
    --forging->waiters;
    if (!ended) {
        if (forging->waiters == 0) {
            // Nobody would use it: a new connection for the host starts another.
            forging->state = Forging::State::dropped;
            if (const auto found = Fin_flight.find(host); found != Fin_flight.end() && found->second == forging) {
                Fin_flight.erase(found);
            }
        }
        Ferror_code = 1;
        Ferror_text = "The browser left before the certificate of " + host + " was made";
        return false;
    }
    if (!forging->record) {
        Ferror_code = forging->code;
        Ferror_text = forging->text.empty() ? "The certificate of " + host + " was not made" : forging->text;
        return false;
    }
    record = forging->record;
    return true;
}

bool TCertificateFactory::find_host_certificate(std::string_view host, std::string& cert, std::string& pk,
                                                bool or_generate) {
    Lock lock(Fsync);
    std::shared_ptr<TServerCertRecord> record;
    if (find_cached_record(std::string(host), record)) {
        cert = record->cert_blob;
        pk = record->priv_blob;
        return true;
    }
    if (!or_generate) {
        return false;
    }
    TCertificateTemplate template_;
    template_.init(host);
    return make_host_certificate_locked(lock, template_, cert, pk);
}

bool TCertificateFactory::get_SSL_server_context(SSL_CTX*& context, TCertificateTemplate& template_) {
    Lock lock(Fsync);
    if (!Fauthority) {
        Ferror_code = 1;
        Ferror_text = "No certificate authority loaded";
        return false;
    }
    const std::string key = template_.host_name;
    const auto lend = [&](ContextEntry& entry) {
        SSL_CTX_up_ref(entry.context);
        ++entry.ref_count;
        entry.last_use = ++Fuse_clock;
        context = entry.context;
        return true;
    };
    if (const auto found = Fcontext_dict.find(key); found != Fcontext_dict.end()) {
        return lend(found->second);
    }
    std::string cert;
    std::string pk;
    if (!make_host_certificate_locked(lock, template_, cert, pk)) {
        return false;
    }
    // Another connection may have made it while the key was being made.
    if (const auto found = Fcontext_dict.find(key); found != Fcontext_dict.end()) {
        return lend(found->second);
    }
    // Made outside the lock, where the handshakes compute: the connections to other hosts need not wait for it.
    lock.unlock();
    SslCtxPtr made;
    bool usable = false;
    std::uint32_t code = 0;
    std::string error;
    run_handshake_work([&] {
        made.reset(SSL_CTX_new(TLS_server_method()));
        PKeyPtr private_key;
        usable = made &&
                 SSL_CTX_use_certificate_ASN1(made.get(), static_cast<int>(cert.size()),
                                              reinterpret_cast<const unsigned char*>(cert.data())) == 1 &&
                 der_to_private_key(pk, private_key) && SSL_CTX_use_PrivateKey(made.get(), private_key.get()) == 1 &&
                 SSL_CTX_check_private_key(made.get()) == 1;
        // The error queue belongs to the thread that did the work.
        error = usable ? std::string() : last_error_text(code, true);
    });
    lock.lock();
    if (!usable) {
        Ferror_text = error;
        Ferror_code = static_cast<std::int32_t>(code);
        return false;
    }
    if (const auto found = Fcontext_dict.find(key); found != Fcontext_dict.end()) {
        return lend(found->second);
    }
    SSL_CTX_set_options(made.get(), SSL_OP_ALL | SSL_OP_NO_SSLv3);
    ContextEntry& entry = Fcontext_dict[key];
    entry.context = made.release();
    lend(entry);
    evict_idle_contexts();
    return true;
}

void TCertificateFactory::evict_idle_contexts() {
    std::size_t idle = 0;
    for (const auto& [host, entry] : Fcontext_dict) {
        idle += entry.ref_count <= 0 ? 1 : 0;
    }
    while (idle > cache_limit) {
        auto oldest = Fcontext_dict.end();
        for (auto it = Fcontext_dict.begin(); it != Fcontext_dict.end(); ++it) {
            if (it->second.ref_count <= 0 &&
                (oldest == Fcontext_dict.end() || it->second.last_use < oldest->second.last_use)) {
                oldest = it;
            }
        }
        SSL_CTX_free(oldest->second.context);
        Fcontext_dict.erase(oldest);
        --idle;
    }
}

bool TCertificateFactory::get_SSL_client_context(SSL_CTX*& context) {
    const Lock lock(Fsync);
    if (Fclient_ctx == nullptr) {
        SslCtxPtr made(SSL_CTX_new(TLS_client_method()));
        if (!made) {
            return false;
        }
        bool anchored = false;
        if (file_exists(ftrusted_cas_file) || folder_exists(ftrusted_cas_directory)) {
            const std::string file = file_exists(ftrusted_cas_file) ? ftrusted_cas_file : std::string();
            const std::string folder = folder_exists(ftrusted_cas_directory) ? ftrusted_cas_directory : std::string();
            anchored = SSL_CTX_load_verify_locations(made.get(), file.empty() ? nullptr : file.c_str(),
                                                     folder.empty() ? nullptr : folder.c_str()) == 1;
            ERR_clear_error();
        }
        if (!anchored) {
            X509StorePtr store;
            if (load_windows_root_store(store) <= 0) {
                Ferror_code = 1;
                Ferror_text = "Can't load Windows certificate chain";
                return false;
            }
            SSL_CTX_set_cert_store(made.get(), store.release());
        }
        SSL_CTX_set_verify(made.get(), SSL_VERIFY_NONE, nullptr);
        SSL_CTX_set_options(made.get(), SSL_OP_NO_SSLv3);
        Fclient_ctx = made.release();
        Fclient_ref_count = 0;
    }
    SSL_CTX_up_ref(Fclient_ctx);
    ++Fclient_ref_count;
    context = Fclient_ctx;
    return true;
}

bool TCertificateFactory::release_SSL_context(SSL_CTX* context, bool damaged) {
    const Lock lock(Fsync);
    if (context == nullptr) {
        return false;
    }
    if (context == Fclient_ctx) {
        --Fclient_ref_count;
        SSL_CTX_free(context);
        return true;
    }
    const auto found = std::find_if(Fcontext_dict.begin(), Fcontext_dict.end(),
                                    [&](const auto& item) { return item.second.context == context; });
    if (found != Fcontext_dict.end()) {
        --found->second.ref_count;
        SSL_CTX_free(context);
        if (damaged) {
            if (found->second.ref_count > 0) {
                Fdetached[context] += found->second.ref_count;
            }
            SSL_CTX_free(found->second.context);
            Fcontext_dict.erase(found);
        } else {
            found->second.last_use = ++Fuse_clock;
            evict_idle_contexts();
        }
        return true;
    }
    if (const auto detached = Fdetached.find(context); detached != Fdetached.end()) {
        SSL_CTX_free(context);
        if (--detached->second <= 0) {
            Fdetached.erase(detached);
        }
        return true;
    }
    return false;
}

void TCertificateFactory::free_SSL_contexts(bool force) {
    const Lock lock(Fsync);
    if (Fclient_ctx != nullptr && (force || Fclient_ref_count <= 0)) {
        drop_client_context();
    }
    for (auto it = Fcontext_dict.begin(); it != Fcontext_dict.end();) {
        if (force || it->second.ref_count <= 0) {
            if (it->second.ref_count > 0) {
                Fdetached[it->second.context] += it->second.ref_count;
            }
            SSL_CTX_free(it->second.context);
            it = Fcontext_dict.erase(it);
        } else {
            ++it;
        }
    }
}

std::size_t TCertificateFactory::server_context_count() {
    const Lock lock(Fsync);
    return Fcontext_dict.size();
}

std::shared_ptr<TCertificateFactory> shared_certificate_factory() {
    static const auto factory = std::make_shared<TCertificateFactory>();
    return factory;
}

bool get_certificate_factory(std::shared_ptr<ICertificateFactory>& factory, bool shared) {
    if (!load_openssl()) {
        factory.reset();
        return false;
    }
    factory = shared ? std::shared_ptr<ICertificateFactory>(shared_certificate_factory())
                     : std::make_shared<TCertificateFactory>();
    return true;
}

}  // namespace zorv
