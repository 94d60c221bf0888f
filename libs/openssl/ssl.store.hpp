#pragma once

// The trust stores that matter for the proxy's own certificate authority.
//
// The current user's "ROOT" is the system bundle plus the authorities that the user's NSS databases (those of
// Chromium and of every Firefox profile) trust for TLS. Adding to the machine's "ROOT" puts a PEM file among the
// local anchors and runs the command that rebuilds the bundle; that needs the rights to write there. "CA" and "MY"
// have no machine store: look-ups search the NSS databases and changes answer false.
//
// A certificate argument is the path of a certificate file (PEM or DER) or, when no such file exists, a text that the
// subject must contain (letter case ignored). Failed changes leave an error code in `last_os_error`.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.hpp"

namespace zorv::ssl::store {

enum class store_kind : std::uint8_t { none = 0, CA = 1, ROOT = 2, MY = 3 };

/// Where the stores lie and what changes them. Tests point every member into a folder of their own.
struct TStoreEnvironment {
    std::string system_bundle;                ///< the bundle that everybody trusts
    std::string anchors_folder;               ///< where added machine anchors go
    std::vector<std::string> update_command;  ///< rebuilds the bundle from the anchors
    std::string certutil;                     ///< the NSS tool
    std::vector<std::string> nss_databases;   ///< folders holding a cert9.db
    std::string default_nss_database;         ///< created when there is none
    uid_t requesting_uid = 0;                 ///< whose anchors this process adds and removes
};

/// The real stores of the current user: SSL_CERT_FILE or the distribution's bundle, its local anchors folder and
/// `update-ca-certificates`, and the databases under ~/.pki/nssdb, the XDG data folder's pki/nssdb and each Firefox
/// profile. Under pkexec the requesting user is PKEXEC_UID.
[[nodiscard]] TStoreEnvironment system_store_environment();
/// What the functions below use; the system's until set.
[[nodiscard]] TStoreEnvironment store_environment();
void set_store_environment(TStoreEnvironment environment);

/// "CA", "ROOT", "MY"; empty for any other kind.
[[nodiscard]] std::string store_name(store_kind kind);
[[nodiscard]] store_kind store_from_name(std::string_view name);

/// Whether the store holds the certificate, and, when `serial` (big-endian) is given, one with that serial among all
/// that match.
[[nodiscard]] bool find_certificate(std::string_view file_or_subject, ByteView serial, store_kind kind);
[[nodiscard]] bool is_certificate_installed(std::string_view file_or_subject, store_kind kind);
/// Adds the certificate of `file` to the machine's store; true also when it is there already.
[[nodiscard]] bool install_certificate_file(std::string_view file, store_kind kind);
[[nodiscard]] bool install_certificate_file(std::string_view file, std::string_view store);
/// Removes what this user added: the exact certificate of a file, or the first whose subject contains the text.
[[nodiscard]] bool remove_certificate(std::string_view file_or_subject, std::string_view store);

/// Whether the system bundle holds exactly the certificate of `file`.
[[nodiscard]] bool system_bundle_holds(std::string_view file);
/// Whether the NSS database in `database` holds exactly the certificate of `file` as an authority for TLS.
[[nodiscard]] bool nss_database_trusts(std::string_view database, std::string_view file);

/// The name under which the user's NSS databases hold the proxy's authority.
inline constexpr std::string_view nss_nickname = "Zorv Downloader Proxy";

/// Trusts the authority in `file` for TLS in each of the user's NSS databases, creating the default one when there is
/// none, under `nss_nickname` in place of any entry of that name. True when every database took it. Runs without
/// elevation.
[[nodiscard]] bool trust_for_user(std::string_view file);
/// Removes what `trust_for_user` added for that certificate; an entry of that name holding another certificate stays.
/// True when no database holds it afterwards.
[[nodiscard]] bool untrust_for_user(std::string_view file);

}  // namespace zorv::ssl::store
