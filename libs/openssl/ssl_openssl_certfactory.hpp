#pragma once

// The certificate authority side of the proxy's HTTPS interception: it loads the user's own authority, forges a
// certificate for each host that a browser opens, keeps them in memory and as JSON records on disk, and lends OpenSSL
// contexts to the TLS connections.

#include <openssl/ssl.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/json.hpp"
#include "libs/openssl/openssl_lib.hpp"
#include "libs/openssl/socket_interfaces.certificates.hpp"

namespace zorv {

/// The authority's files in its folder.
inline constexpr std::string_view ca_certificate_file_name = "Zorv_Downloader_Proxy.crt";
inline constexpr std::string_view ca_key_file_name = "Zorv_Downloader_Proxy.key";
inline constexpr std::string_view ca_password_file_name = "Zorv_Downloader_Proxy.key.password";

/// One forged certificate, as the caches keep it.
struct TServerCertRecord {
    std::string target_host;
    std::vector<TSubjectName> subjects;
    TDateTime not_before = 0;
    TDateTime not_after = 0;
    std::vector<TSubjectAltName> alt_names;
    std::string basic_constraint;
    std::string key_usage;
    std::string ext_key_usage;
    std::string info_access;
    std::string ca_skid;  ///< the signing authority's subject key identifier
    std::int32_t key_bits = 0;
    std::string cert_path;
    std::string priv_path;
    std::string cert_blob;  ///< DER
    std::string priv_blob;  ///< DER, unencrypted
    cert_source source = cert_source::generated;
    std::int32_t usage_count = 0;

    /// The disk record: compact JSON, everything beyond ASCII escaped, the blobs in Base64 lines of 64.
    [[nodiscard]] std::string save_js() const;
    /// True when the host and both blobs came out; `source` becomes `disk`.
    bool load_js(const JsonValue& document);
};

/// The operations that the proxy and its TLS connections use.
class ICertificateFactory {
public:
    virtual ~ICertificateFactory() = default;

    [[nodiscard]] virtual std::string ca_folder() = 0;
    virtual void set_ca_folder(std::string_view folder) = 0;
    [[nodiscard]] virtual std::string cache_folder() = 0;
    virtual void set_cache_folder(std::string_view folder) = 0;
    [[nodiscard]] virtual std::string trusted_cas_file() = 0;
    /// Changing it drops the shared client context, so that the next one trusts the new anchors.
    virtual void set_trusted_cas_file(std::string_view file) = 0;
    [[nodiscard]] virtual std::string trusted_cas_directory() = 0;
    virtual void set_trusted_cas_directory(std::string_view folder) = 0;
    [[nodiscard]] virtual std::string ca_path() = 0;

    /// Loads the authority of `aca_folder` (its fixed file names) once; later calls only change the cache folder.
    /// When the authority is trusted, records of other authorities are purged from the cache.
    virtual ehttps_support_state init(std::string_view aca_folder, std::string_view acache_folder,
                                      std::string_view pk_password) = 0;
    /// Loading empties the memory records and the contexts of any earlier authority.
    virtual ehttps_support_state load_certificate_authority(std::string_view ca_cert_path,
                                                            std::string_view ca_privkey_path,
                                                            std::string_view pk_password) = 0;
    /// Drops the authority, the memory records and the idle contexts; `init` loads again afterwards.
    virtual void reset() = 0;

    /// The DER certificate and key for the template's host, from the caches or forged (then cached and saved).
    virtual bool make_host_certificate(TCertificateTemplate& template_, std::string& cert, std::string& pk) = 0;
    /// A context for the host, shared by reference count; false without a loaded authority. Give it back with
    /// `release_SSL_context`.
    virtual bool get_SSL_server_context(SSL_CTX*& context, TCertificateTemplate& template_) = 0;
    /// The one context for connections to web servers. It verifies without aborting: callers read the result.
    virtual bool get_SSL_client_context(SSL_CTX*& context) = 0;
    /// A `damaged` server context is not lent again. False for a context that this factory never lent.
    virtual bool release_SSL_context(SSL_CTX* context, bool damaged) = 0;

    virtual bool load_certificate(std::string_view path, TCertificateTemplate& template_) = 0;
    virtual bool load_certificate_from_PEM(std::string_view text, TCertificateTemplate& template_) = 0;
    virtual bool load_certificate_from_DER(ByteView data, TCertificateTemplate& template_) = 0;
    /// Forges and writes the files that the template names, without caching.
    virtual bool generate_certificate(const TCertificateTemplate& template_) = 0;
};

/// The authority and key that forging signs with.
struct TCertificateAuthority {
    X509Ptr certificate;
    PKeyPtr key;
    std::string subject_key_id;
};

/// Starts `work`, the making of a key, somewhere else and answers the wait for its end, which any number of callers
/// may take at once: it answers true once the work ended, or false as soon as `client` (a descriptor; below 0 for
/// none) hangs up. It is called under a factory's lock, so it must return without waiting for the work.
using TForgeWait = std::function<bool(int client)>;
using TForgeRunner = std::function<TForgeWait(std::function<void()> work)>;
/// For a program whose threads each serve many connections: the factories make their keys through `runner`, and a
/// caller that waits for a key, its own or another's, waits through it, so that the thread can serve the others
/// meanwhile; a key that no caller waits for any more is not made, or its making stops. Without one (and after an
/// empty one) a key is made on the caller's thread.
void set_forge_runner(TForgeRunner runner);

class TCertificateFactory final : public ICertificateFactory {
public:
    TCertificateFactory() = default;
    TCertificateFactory(const TCertificateFactory&) = delete;
    TCertificateFactory& operator=(const TCertificateFactory&) = delete;
    ~TCertificateFactory() override;

    /// Most memory records and idle contexts kept; the least recently used go first.
    static constexpr std::size_t cache_limit = 1024;

    std::string ca_folder() override;
    void set_ca_folder(std::string_view folder) override;
    std::string cache_folder() override;
    void set_cache_folder(std::string_view folder) override;
    std::string trusted_cas_file() override;
    void set_trusted_cas_file(std::string_view file) override;
    std::string trusted_cas_directory() override;
    void set_trusted_cas_directory(std::string_view folder) override;
    std::string ca_path() override;

    ehttps_support_state init(std::string_view aca_folder, std::string_view acache_folder,
                              std::string_view pk_password) override;
    ehttps_support_state load_certificate_authority(std::string_view ca_cert_path, std::string_view ca_privkey_path,
                                                    std::string_view pk_password) override;
    void reset() override;
    bool make_host_certificate(TCertificateTemplate& template_, std::string& cert, std::string& pk) override;
    bool get_SSL_server_context(SSL_CTX*& context, TCertificateTemplate& template_) override;
    bool get_SSL_client_context(SSL_CTX*& context) override;
    bool release_SSL_context(SSL_CTX* context, bool damaged) override;
    bool load_certificate(std::string_view path, TCertificateTemplate& template_) override;
    bool load_certificate_from_PEM(std::string_view text, TCertificateTemplate& template_) override;
    bool load_certificate_from_DER(ByteView data, TCertificateTemplate& template_) override;
    bool generate_certificate(const TCertificateTemplate& template_) override;

    /// Forge self-signed certificates even with an authority loaded.
    [[nodiscard]] bool self_sign();
    void set_self_sign(bool value);
    [[nodiscard]] bool initialised();
    [[nodiscard]] std::int32_t error_code();
    [[nodiscard]] std::string error_text();

    bool make_host_certificate_from_template(const TCertificateTemplate& template_, TServerCertRecord& cr);
    /// A certificate for `hostname` with the names, subject, validity and extensions of `model`; false when the model
    /// has no alternative names.
    bool make_host_certificate_from_model(std::string_view hostname, X509* model, TServerCertRecord& cr);
    bool load_certificate_x509(X509* cert, TCertificateTemplate& template_);
    bool find_host_certificate(std::string_view host, std::string& cert, std::string& pk, bool or_generate);
    void free_SSL_contexts(bool force);
    void clear_cache(bool wipe_disk);
    /// Four labels or more keep the last three behind "*".
    [[nodiscard]] static std::string adjust_hostname(std::string_view hn);

    /// For tests and statistics.
    [[nodiscard]] std::size_t memory_record_count();
    [[nodiscard]] std::size_t server_context_count();
    /// Purges the cache folder of files that are named like records but hold no valid one. Returns the count.
    std::int32_t purge_disk_cache();

private:
    struct MemoryEntry {
        std::shared_ptr<TServerCertRecord> record;
        std::uint64_t last_use = 0;
    };
    struct ContextEntry {
        SSL_CTX* context = nullptr;  ///< the table's own reference
        std::int32_t ref_count = 0;
        std::uint64_t last_use = 0;
    };
    using Lock = std::unique_lock<std::mutex>;

    ehttps_support_state load_authority_locked(std::string_view ca_cert_path, std::string_view ca_privkey_path,
                                               std::string_view pk_password);
    bool make_host_certificate_locked(Lock& lock, TCertificateTemplate& template_, std::string& cert, std::string& pk);
    std::int32_t purge_disk_cache_locked();
    bool find_cached_record(const std::string& host, std::shared_ptr<TServerCertRecord>& record);
    bool load_disk_record(const std::string& host, TServerCertRecord& record);
    /// Into the expanded cache folder given, without the lock: the write waits for the disk.
    static bool save_disk_record(const TServerCertRecord& record, const std::string& folder);
    bool cache_record(const std::shared_ptr<TServerCertRecord>& record);
    void remember(const std::string& key, const std::shared_ptr<TServerCertRecord>& record);
    void drop_memory_and_contexts();
    void drop_client_context();
    void evict_idle_contexts();
    /// `wanted` (if any) is asked now and then while the key is made: false ends the making, and the forge fails.
    static bool forge(const TCertificateTemplate& template_,
                      const std::shared_ptr<const TCertificateAuthority>& authority, bool self_signed,
                      TServerCertRecord& cr, std::int32_t& error_code, std::string& error_text,
                      const std::function<bool()>& wanted = {});
    [[nodiscard]] std::string expanded_cache_folder() const;
    [[nodiscard]] bool valid_record(const TServerCertRecord& record) const;

    /// A host's certificate in the making.
    struct Forging;
    /// Through the runner: the connections that want the certificate wait for it, and the last of them that leaves
    /// before it is made drops it.
    bool forge_through_runner(Lock& lock, const TForgeRunner& runner, const TCertificateTemplate& template_,
                              std::shared_ptr<TServerCertRecord>& record);

    std::mutex Fsync;
    std::condition_variable Fforged;                             ///< a generation in flight ended
    std::map<std::string, std::shared_ptr<Forging>> Fin_flight;  ///< hosts whose certificate is being made
    std::size_t Frunning_forges = 0;  ///< works of the runner that use the factory; it waits for them when it goes
    std::shared_ptr<const TCertificateAuthority> Fauthority;
    std::map<std::string, MemoryEntry> Fdict;
    std::map<std::string, ContextEntry> Fcontext_dict;
    std::map<SSL_CTX*, std::int32_t> Fdetached;  ///< lent contexts that the tables no longer hold
    SSL_CTX* Fclient_ctx = nullptr;
    std::int32_t Fclient_ref_count = 0;
    std::uint64_t Fuse_clock = 0;
    bool Fself_sign = false;
    std::string Fca_folder;
    std::string Fcache_folder;
    std::string Fca_path;
    std::string ftrusted_cas_file;
    std::string ftrusted_cas_directory;
    std::int32_t Ferror_code = 0;
    std::string Ferror_text;
    bool Finitialised = false;
};

/// Runs `work`, a computation of a TLS handshake (a signature, a key exchange, the making of a host's context), to
/// its end.
using THandshakeRunner = std::function<void(const std::function<void()>& work)>;
/// For a program whose threads each serve many connections: the handshakes compute through `runner`, somewhere the
/// other connections of the caller's thread need not wait for. Without one (and after an empty one) they compute on
/// the caller's thread.
void set_handshake_runner(THandshakeRunner runner);
/// Runs `work` through the installed runner, or at once.
void run_handshake_work(const std::function<void()>& work);

/// OpenSSL must start; then the process-wide factory (`shared`) or a new one.
[[nodiscard]] bool get_certificate_factory(std::shared_ptr<ICertificateFactory>& factory, bool shared);
[[nodiscard]] std::shared_ptr<TCertificateFactory> shared_certificate_factory();

/// Gives the folder its own authority when it has neither file: RSA 3072, ten years, with a fresh random password
/// kept beside the key. It never overwrites; of several processes that try at once one creates it. The folder is
/// made 0700 and the key and password files 0600. True when the folder holds an authority afterwards.
[[nodiscard]] bool ensure_certificate_authority(std::string_view ca_folder);
/// The key password of the folder's authority; nothing when its file can't be read.
[[nodiscard]] std::optional<std::string> read_certificate_authority_password(std::string_view ca_folder);

}  // namespace zorv
