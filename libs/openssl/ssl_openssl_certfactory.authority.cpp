// Each user's own certificate authority, made on first need.

#include "libs/openssl/ssl_openssl_certfactory.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "core/base/guid.hpp"
#include "core/base/system_random.hpp"
#include "core/path/path.utils.information.hpp"
#include "core/path/path.utils.known_folders.hpp"
#include "core/platform/file_lock.hpp"
#include "core/platform/os_error.hpp"
#include "core/platform/whole_file.hpp"
#include "core/text/strings.encoding.hex.hpp"

namespace zorv {
namespace {

constexpr std::string_view utf8_mark = "\xEF\xBB\xBF";

bool exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

std::string random_hex(std::size_t digits) {
    TBytes bytes((digits + 1) / 2);
    fill_system_random(bytes);
    std::string text = bytes_to_hex(bytes, LetterCase::upper);
    text.resize(digits);
    return text;
}

TCertificateTemplate authority_template(const std::string& password) {
    TCertificateTemplate template_;
    template_.host_name = "Zorv Downloader Proxy";
    template_.subjects = {{"CN", "Zorv Downloader Proxy"}, {"O", "Zorv"}, {"OU", random_hex(8)}};
    const TDateTime now = now_local();
    template_.not_before = now - 31;
    template_.not_after = now + 3652;
    template_.basic_constraint = "critical,CA:TRUE,pathlen:0";
    template_.key_usage = "critical,keyCertSign,cRLSign";
    template_.key_bits = 3072;
    template_.pkey_password = password;
    return template_;
}

/// Removes the temporary files of a creation that never finished ("NAME.tmpPID", "NAME.tmpPID.password").
void remove_leftovers(const std::string& folder) {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
        const std::string name = entry.path().filename().string();
        const std::size_t mark = name.find(".tmp");
        if (mark != std::string::npos && name.starts_with("Zorv_Downloader_Proxy.")) {
            std::filesystem::remove(entry.path(), ignored);
        }
    }
}

}  // namespace

bool ensure_certificate_authority(std::string_view ca_folder) {
    const std::string folder = expand_path_variables(ca_folder);
    if (folder.empty() || !force_private_directories(folder, true) || !load_openssl()) {
        return false;
    }
    const std::string cert_path = folder + "/" + std::string(ca_certificate_file_name);
    const std::string key_path = folder + "/" + std::string(ca_key_file_name);
    const std::string password_path = folder + "/" + std::string(ca_password_file_name);
    const auto lock = FileLock::acquire(folder + "/Zorv_Downloader_Proxy.lock");
    if (!lock) {
        return false;
    }
    // The pieces are put in place as password, key, certificate. A key without its certificate is what a run that
    // ended between two renames leaves: it was never trusted anywhere, so it goes and a new authority is made.
    if (exists(key_path) && !exists(cert_path)) {
        ::unlink(key_path.c_str());
        ::unlink(password_path.c_str());
    }
    remove_leftovers(folder);
    if (exists(cert_path) || exists(key_path)) {
        return exists(cert_path) && exists(key_path);
    }
    TCertificateTemplate template_ = authority_template(guid_to_text(new_guid()));
    const std::string suffix = ".tmp" + std::to_string(::getpid());
    template_.cert_path = cert_path + suffix;
    template_.pkey_path = key_path + suffix;
    TCertificateFactory forger;
    forger.set_self_sign(true);
    const bool made = forger.generate_certificate(template_);
    // The password first: a key without its password would be useless, a password without a key is replaced.
    const bool placed = made && std::rename((template_.pkey_path + ".password").c_str(), password_path.c_str()) == 0 &&
                        std::rename(template_.pkey_path.c_str(), key_path.c_str()) == 0 &&
                        std::rename(template_.cert_path.c_str(), cert_path.c_str()) == 0;
    if (!placed) {
        // A piece that could not be written says why (a full disk, a folder that can't be written).
        const auto written = static_cast<OsError>(forger.error_code());
        set_last_os_error(made ? os_error_from_errno(errno, Transfer::write)
                               : (written != os_error::success ? written : os_error::invalid_data));
        for (const std::string& leftover :
             {template_.cert_path, template_.pkey_path, template_.pkey_path + ".password"}) {
            ::unlink(leftover.c_str());
        }
        return false;
    }
    return true;
}

std::optional<std::string> read_certificate_authority_password(std::string_view ca_folder) {
    auto content = read_file(expand_path_variables(ca_folder) + "/" + std::string(ca_password_file_name));
    if (!content) {
        return std::nullopt;
    }
    if (content->starts_with(utf8_mark)) {
        content->erase(0, utf8_mark.size());
    }
    return content;
}

}  // namespace zorv
