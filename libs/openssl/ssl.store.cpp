#include "libs/openssl/ssl.store.hpp"

#include <dirent.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "core/base/strings.hpp"
#include "core/path/path.types.known_folders.hpp"
#include "core/path/path.utils.information.hpp"
#include "core/path/path.utils.known_folders.hpp"
#include "core/platform/os_error.hpp"
#include "core/platform/spawn.hpp"
#include "core/platform/whole_file.hpp"
#include "libs/openssl/openssl_lib.hpp"

namespace zorv::ssl::store {
namespace {

std::mutex environment_lock;
std::optional<TStoreEnvironment> chosen_environment;

constexpr auto tool_timeout = std::chrono::seconds(60);

bool is_file(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::vector<std::string> folder_entries(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string subject_line(X509* x509) {
    return x509_name_to_text(X509_get_subject_name(x509), 0, XN_FLAG_RFC2253);
}

// What a certificate argument selects: one exact certificate, or every one whose subject holds a text.
struct Selector {
    X509Ptr exact;
    std::string subject_text;
    bool valid = false;

    [[nodiscard]] bool matches(X509* candidate) const {
        if (exact) {
            return X509_cmp(exact.get(), candidate) == 0;
        }
        return contains_nocase(subject_line(candidate), subject_text);
    }
};

Selector select(std::string_view file_or_subject) {
    Selector selector;
    if (file_or_subject.empty()) {
        return selector;
    }
    const std::string text(file_or_subject);
    if (is_file(text)) {
        selector.exact = load_certificate_file(text);
        selector.valid = selector.exact != nullptr;
        if (!selector.valid) {
            set_last_os_error(os_error::invalid_data);
        }
        return selector;
    }
    selector.subject_text = text;
    selector.valid = true;
    return selector;
}

ProgramResult run_tool(std::vector<std::string> arguments) {
    SpawnRequest request;
    request.arguments = std::move(arguments);
    return run_program(std::move(request), {}, tool_timeout);
}

OsError tool_failure(const ProgramResult& result) {
    return set_last_os_error(result.error != os_error::success ? result.error : os_error::errno_base + EIO);
}

struct NssEntry {
    std::string nickname;
    std::string trust;  ///< "SSL,S/MIME,JAR" flags, such as "CT,C,C"
};

bool is_trust_text(std::string_view token) {
    return std::count(token.begin(), token.end(), ',') == 2 &&
           std::all_of(token.begin(), token.end(), [](char c) { return c == ',' || (c >= 'A' && c <= 'z'); });
}

std::vector<NssEntry> nss_entries(const TStoreEnvironment& environment, const std::string& database) {
    const ProgramResult listing = run_tool({environment.certutil, "-L", "-d", "sql:" + database});
    std::vector<NssEntry> entries;
    if (!listing.succeeded()) {
        return entries;
    }
    for (const std::string_view line : split_lines(listing.output)) {
        const std::string_view trimmed = trim_right(line);
        const std::size_t blank = trimmed.find_last_of(" \t");
        if (blank == std::string_view::npos || !is_trust_text(trimmed.substr(blank + 1))) {
            continue;
        }
        entries.push_back({std::string(trim(trimmed.substr(0, blank))), std::string(trimmed.substr(blank + 1))});
    }
    return entries;
}

std::vector<X509Ptr> nss_certificates(const TStoreEnvironment& environment, const std::string& database,
                                      const std::string& nickname) {
    const ProgramResult pem = run_tool({environment.certutil, "-L", "-d", "sql:" + database, "-n", nickname, "-a"});
    std::vector<X509Ptr> certificates;
    BioPtr bio;
    if (!pem.succeeded() || !text_to_bio(bio, pem.output)) {
        return certificates;
    }
    while (X509* x509 = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        certificates.emplace_back(x509);
    }
    ERR_clear_error();
    return certificates;
}

bool wanted_in(store_kind kind, const NssEntry& entry) {
    const std::string_view ssl_trust = std::string_view(entry.trust).substr(0, entry.trust.find(','));
    switch (kind) {
        case store_kind::ROOT:
            return ssl_trust.find('C') != std::string_view::npos;
        case store_kind::CA:
            return ssl_trust.find_first_of("cCT") != std::string_view::npos;
        case store_kind::MY:
            return entry.trust.find('u') != std::string::npos;
        case store_kind::none:
            break;
    }
    return false;
}

// Visits every certificate of the store until `visit` answers true.
template <typename Visit>
bool any_certificate(const TStoreEnvironment& environment, store_kind kind, const Visit& visit) {
    if (kind == store_kind::ROOT) {
        if (auto bundle = read_certificates_file(environment.system_bundle)) {
            for (const X509Ptr& x509 : *bundle) {
                if (visit(x509.get())) {
                    return true;
                }
            }
        }
    }
    for (const std::string& database : environment.nss_databases) {
        for (const NssEntry& entry : nss_entries(environment, database)) {
            if (!wanted_in(kind, entry)) {
                continue;
            }
            for (const X509Ptr& x509 : nss_certificates(environment, database, entry.nickname)) {
                if (visit(x509.get())) {
                    return true;
                }
            }
        }
    }
    return false;
}

std::string anchor_prefix(const TStoreEnvironment& environment) {
    return "zorv-" + std::to_string(environment.requesting_uid) + "-";
}

std::string anchor_name(const TStoreEnvironment& environment, X509* x509) {
    return anchor_prefix(environment) + certificate_sha256_hex(x509).substr(0, 16) + ".crt";
}

bool rebuild_bundle(const TStoreEnvironment& environment) {
    SpawnRequest request;
    request.arguments = environment.update_command;
    // Elevated, the tool gets a known environment of its own, never the one its requester left.
    if (::geteuid() == 0) {
        request.environment = std::vector<std::string>{"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C"};
    }
    const ProgramResult result = run_program(std::move(request), {}, tool_timeout);
    if (!result.succeeded()) {
        tool_failure(result);
        return false;
    }
    return true;
}

// Deletes every entry of `nickname`: certutil takes one certificate at a time, and a database may hold several
// authorities of one subject under one name.
bool delete_nss_entries(const TStoreEnvironment& environment, const std::string& database, std::string_view nickname) {
    for (int round = 0; round < 16; ++round) {
        const std::vector<NssEntry> entries = nss_entries(environment, database);
        if (std::none_of(entries.begin(), entries.end(),
                         [&](const NssEntry& entry) { return entry.nickname == nickname; })) {
            return true;
        }
        const ProgramResult removed =
            run_tool({environment.certutil, "-D", "-d", "sql:" + database, "-n", std::string(nickname)});
        if (!removed.succeeded()) {
            tool_failure(removed);
            return false;
        }
    }
    set_last_os_error(os_error::errno_base + EIO);
    return false;
}

std::vector<std::string> firefox_profiles(const std::string& home) {
    std::vector<std::string> databases;
    for (const std::string& base : {home + "/.mozilla/firefox", home + "/snap/firefox/common/.mozilla/firefox"}) {
        for (const std::string& name : folder_entries(base)) {
            const std::string profile = std::string(base).append("/").append(name);
            if (is_file(profile + "/cert9.db")) {
                databases.push_back(profile);
            }
        }
    }
    return databases;
}

}  // namespace

TStoreEnvironment system_store_environment() {
    TStoreEnvironment environment;
    environment.system_bundle = system_bundle_path();
    environment.anchors_folder = "/usr/local/share/ca-certificates";
    // The full path: an elevated process may have a PATH without the system folders.
    environment.update_command = {"/usr/sbin/update-ca-certificates"};
    environment.certutil = "certutil";
    const char* pkexec_uid = std::getenv("PKEXEC_UID");
    environment.requesting_uid = ::geteuid() == 0 && pkexec_uid != nullptr
                                     ? static_cast<uid_t>(std::strtoul(pkexec_uid, nullptr, 10))
                                     : ::getuid();
    const std::string home = known_folder_path(Tknown_folder::KF_USER_ROOT);
    environment.default_nss_database = home + "/.pki/nssdb";
    for (const std::string& database :
         {environment.default_nss_database, known_folder_path(Tknown_folder::KF_USER_LOCAL_APPDATA) + "/pki/nssdb"}) {
        if (is_file(database + "/cert9.db") &&
            std::find(environment.nss_databases.begin(), environment.nss_databases.end(), database) ==
                environment.nss_databases.end()) {
            environment.nss_databases.push_back(database);
        }
    }
    for (std::string& profile : firefox_profiles(home)) {
        environment.nss_databases.push_back(std::move(profile));
    }
    return environment;
}

TStoreEnvironment store_environment() {
    const std::lock_guard guard(environment_lock);
    return chosen_environment ? *chosen_environment : system_store_environment();
}

void set_store_environment(TStoreEnvironment environment) {
    const std::lock_guard guard(environment_lock);
    chosen_environment = std::move(environment);
}

std::string store_name(store_kind kind) {
    switch (kind) {
        case store_kind::CA:
            return "CA";
        case store_kind::ROOT:
            return "ROOT";
        case store_kind::MY:
            return "MY";
        case store_kind::none:
            break;
    }
    return {};
}

store_kind store_from_name(std::string_view name) {
    for (const store_kind kind : {store_kind::CA, store_kind::ROOT, store_kind::MY}) {
        if (equals_nocase(name, store_name(kind))) {
            return kind;
        }
    }
    return store_kind::none;
}

bool find_certificate(std::string_view file_or_subject, ByteView serial, store_kind kind) {
    const Selector selector = select(file_or_subject);
    if (!selector.valid || store_name(kind).empty()) {
        return false;
    }
    return any_certificate(store_environment(), kind, [&](X509* candidate) {
        if (!selector.matches(candidate)) {
            return false;
        }
        const TBytes found = serial_number_bytes(candidate);
        return serial.empty() || std::equal(found.begin(), found.end(), serial.begin(), serial.end());
    });
}

bool is_certificate_installed(std::string_view file_or_subject, store_kind kind) {
    return find_certificate(file_or_subject, {}, kind);
}

bool install_certificate_file(std::string_view file, store_kind kind) {
    if (kind != store_kind::ROOT) {
        set_last_os_error(os_error::not_supported);
        return false;
    }
    const X509Ptr x509 = load_certificate_file(file);
    if (!x509) {
        set_last_os_error(is_file(std::string(file)) ? os_error::invalid_data : os_error::file_not_found);
        return false;
    }
    const TStoreEnvironment environment = store_environment();
    const std::string target = environment.anchors_folder + "/" + anchor_name(environment, x509.get());
    if (const auto present = load_certificate_file(target); present && X509_cmp(present.get(), x509.get()) == 0) {
        return true;
    }
    const std::string pem = x509_to_pem(x509.get());
    if (const OsError error = replace_file(target, bytes_of(pem), 0644); error != os_error::success) {
        set_last_os_error(error);
        return false;
    }
    return rebuild_bundle(environment);
}

bool install_certificate_file(std::string_view file, std::string_view store) {
    return install_certificate_file(file, store_from_name(store));
}

bool remove_certificate(std::string_view file_or_subject, std::string_view store) {
    const Selector selector = select(file_or_subject);
    if (!selector.valid) {
        return false;
    }
    if (store_from_name(store) != store_kind::ROOT) {
        set_last_os_error(os_error::not_supported);
        return false;
    }
    const TStoreEnvironment environment = store_environment();
    const std::string prefix = anchor_prefix(environment);
    for (const std::string& name : folder_entries(environment.anchors_folder)) {
        if (!name.starts_with(prefix) || !name.ends_with(".crt")) {
            continue;
        }
        const std::string path = environment.anchors_folder + "/" + name;
        const X509Ptr x509 = load_certificate_file(path);
        if (!x509 || !selector.matches(x509.get())) {
            continue;
        }
        if (::unlink(path.c_str()) != 0) {
            set_last_os_error(os_error_from_errno());
            return false;
        }
        return rebuild_bundle(environment);
    }
    set_last_os_error(os_error::file_not_found);
    return false;
}

bool system_bundle_holds(std::string_view file) {
    const X509Ptr x509 = load_certificate_file(file);
    if (!x509) {
        return false;
    }
    const auto bundle = read_certificates_file(store_environment().system_bundle);
    return bundle && std::any_of(bundle->begin(), bundle->end(),
                                 [&](const X509Ptr& held) { return X509_cmp(held.get(), x509.get()) == 0; });
}

bool nss_database_trusts(std::string_view database, std::string_view file) {
    const X509Ptr x509 = load_certificate_file(file);
    if (!x509) {
        return false;
    }
    const TStoreEnvironment environment = store_environment();
    const std::string folder(database);
    for (const NssEntry& entry : nss_entries(environment, folder)) {
        if (!wanted_in(store_kind::ROOT, entry)) {
            continue;
        }
        for (const X509Ptr& held : nss_certificates(environment, folder, entry.nickname)) {
            if (X509_cmp(held.get(), x509.get()) == 0) {
                return true;
            }
        }
    }
    return false;
}

bool trust_for_user(std::string_view file) {
    const X509Ptr x509 = load_certificate_file(file);
    if (!x509) {
        set_last_os_error(os_error::invalid_data);
        return false;
    }
    TStoreEnvironment environment = store_environment();
    if (environment.nss_databases.empty()) {
        const std::string& database = environment.default_nss_database;
        if (!force_private_directories(database, false)) {
            return false;
        }
        const ProgramResult created =
            run_tool({environment.certutil, "-N", "--empty-password", "-d", "sql:" + database});
        if (!created.succeeded()) {
            tool_failure(created);
            return false;
        }
        environment.nss_databases.push_back(database);
    }
    const std::string pem = x509_to_pem(x509.get());
    const std::string nickname(nss_nickname);
    bool all = true;
    for (const std::string& database : environment.nss_databases) {
        // An older authority under the name would stay trusted beside the new one.
        if (!delete_nss_entries(environment, database, nickname)) {
            all = false;
            continue;
        }
        SpawnRequest request;
        request.arguments = {environment.certutil, "-A", "-d", "sql:" + database, "-n", nickname, "-t", "C,,", "-a"};
        const ProgramResult added = run_program(std::move(request), pem, tool_timeout);
        if (!added.succeeded()) {
            tool_failure(added);
            all = false;
        }
    }
    return all;
}

bool untrust_for_user(std::string_view file) {
    const X509Ptr x509 = load_certificate_file(file);
    if (!x509) {
        set_last_os_error(os_error::invalid_data);
        return false;
    }
    const TStoreEnvironment environment = store_environment();
    const std::string nickname(nss_nickname);
    bool all = true;
    for (const std::string& database : environment.nss_databases) {
        // A database whose entry of that name holds another authority keeps it.
        const std::vector<X509Ptr> held = nss_certificates(environment, database, nickname);
        const bool ours = std::any_of(held.begin(), held.end(), [&](const X509Ptr& candidate) {
            return X509_cmp(candidate.get(), x509.get()) == 0;
        });
        if (ours && !delete_nss_entries(environment, database, nickname)) {
            all = false;
        }
    }
    return all;
}

}  // namespace zorv::ssl::store
