#include "downloader/engine/model/ydl_interfaces.credentials.hpp"

#include <algorithm>
#include <array>
#include <span>

#include "core/base/core_interfaces.hpp"
#include "core/base/strings.hpp"
#include "core/base/unicode.hpp"
#include "core/crypto/hash.files.hpp"
#include "core/path/path.utils.attributes.hpp"
#include "core/path/path.utils.known_folders.hpp"
#include "downloader/engine/model/cookies_dict.netscape_file.hpp"
#include "downloader/engine/model/ydl_interfaces.browsers.hpp"

namespace zorv {

namespace {

using enum ECredentialType;

constexpr std::array<std::string_view, 9> type_texts{"none",
                                                     "cookies_from_browser",
                                                     "cookies_from_file",
                                                     "video_password",
                                                     "username_password",
                                                     "client_certificate",
                                                     "two_factor",
                                                     "ap_mso",
                                                     "netrc"};

using Field = std::string TCredential::*;

// The fields of each type, in the order in which they are hashed and compared.
std::vector<Field> fields_of(ECredentialType type) {
    switch (type) {
        case ct_cookies_from_browser:
            return {&TCredential::cookies_browser, &TCredential::browser_data_dir};
        case ct_cookies_from_file:
            return {&TCredential::cookies_file};
        case ct_videopass:
            return {&TCredential::videopass};
        case ct_username_password:
            return {&TCredential::username, &TCredential::password};
        case ct_client_certificate:
            return {&TCredential::client_cert_pem, &TCredential::client_cert_pk, &TCredential::client_cert_pw};
        case ct_twofactor:
            return {&TCredential::twofactor};
        case ct_ap_mso:
            return {&TCredential::ap_mso, &TCredential::ap_username, &TCredential::ap_password};
        case ct_netrc:
            return {&TCredential::netrc_location, &TCredential::netrc_command};
        default:
            return {};
    }
}

struct JsonKey {
    std::string_view key;
    Field field;
};

constexpr std::array<JsonKey, 17> json_keys{{
    {"friendly_name", &TCredential::friendly_name},
    {"match_string", &TCredential::match_string},
    {"cookies_browser", &TCredential::cookies_browser},
    {"browser_data_dir", &TCredential::browser_data_dir},
    {"cookies_file", &TCredential::cookies_file},
    {"username", &TCredential::username},
    {"password", &TCredential::password},
    {"twofactor", &TCredential::twofactor},
    {"videopass", &TCredential::videopass},
    {"ap_mso", &TCredential::ap_mso},
    {"ap_username", &TCredential::ap_username},
    {"ap_password", &TCredential::ap_password},
    {"client_cert_pem", &TCredential::client_cert_pem},
    {"client_cert_pk", &TCredential::client_cert_pk},
    {"client_cert_pw", &TCredential::client_cert_pw},
    {"netrc_location", &TCredential::netrc_location},
    {"netrc_command", &TCredential::netrc_command},
}};

std::string masked_line(std::string_view label) {
    return translate_fmt("%s: •••••••• (hidden)", translate(label));
}

EGPCheckResult fail(EGPCheckResult result, std::string& comment, std::string_view text) {
    comment = translate(text);
    return result;
}

}  // namespace

std::string_view credential_type_to_text(ECredentialType type) noexcept {
    const auto i = static_cast<std::size_t>(type);
    return i < type_texts.size() ? type_texts[i] : type_texts[0];
}

ECredentialType text_to_credential_type(std::string_view text) {
    const std::string key = unicode_lower(trim(text));
    for (std::size_t i = 0; i < type_texts.size(); ++i) {
        if (type_texts[i] == key) {
            return static_cast<ECredentialType>(i);
        }
    }
    return ct_noauth;
}

std::string TCredential::build_auth_hash() const {
    const std::vector<Field> fields = fields_of(credential_type);
    if (fields.empty()) {
        return {};
    }
    std::string key;
    for (const Field field : fields) {
        key += this->*field;
    }
    return sha1_utf8_hex(key);
}

bool TCredential::same_for(const TCredential& other, ECredentialType type) const {
    if (type == ct_noauth) {
        return true;
    }
    const std::vector<Field> fields = fields_of(type);
    if (fields.empty()) {
        return false;
    }
    return std::all_of(fields.begin(), fields.end(), [&](const Field field) { return this->*field == other.*field; });
}

bool TCredential::same_as(const TCredential& other, bool all_values) const {
    if (friendly_name != other.friendly_name || match_string != other.match_string ||
        credential_type != other.credential_type) {
        return false;
    }
    if (!all_values) {
        return same_for(other, credential_type);
    }
    for (const auto& [type, name] : enum_members<ECredentialType>) {
        if (!same_for(other, type)) {
            return false;
        }
    }
    return true;
}

EGPCheckResult TCredential::verify(ECredentialType type) const {
    std::string comment;
    return verify(type, comment);
}

EGPCheckResult TCredential::verify(ECredentialType type, std::string& comment) const {
    using enum EGPCheckResult;
    comment.clear();
    switch (type) {
        case ct_noauth:
            return ok;
        case ct_cookies_from_browser: {
            if (cookies_browser.empty()) {
                return fail(missing_parameter, comment, ZORV_TX("Select an available browser in the list."));
            }
            Tydl_browser_item item;
            if (!ydl_interfaces::find_browser_item(cookies_browser, item) || !item.available) {
                return fail(invalid_parameter, comment, ZORV_TX("This browser is not available."));
            }
            return ok;
        }
        case ct_cookies_from_file: {
            if (cookies_file.empty()) {
                return fail(missing_parameter, comment, ZORV_TX("Path to cookies file required."));
            }
            // "~/" and the path variables stand for what they name, as in the default netRC location.
            const std::string path = cookies_file_path();
            if (!file_exists(path, true)) {
                return fail(invalid_parameter, comment, ZORV_TX("Cookies file not found."));
            }
            if (!is_netscape_cookies_file(path)) {
                return fail(invalid_parameter, comment,
                            ZORV_TX("File doesn't contains cookies or in not in Netscape format."));
            }
            return ok;
        }
        case ct_videopass:
            return videopass.empty() ? fail(missing_parameter, comment, ZORV_TX("Password for video is required."))
                                     : ok;
        case ct_username_password:
            return username.empty() || password.empty()
                       ? fail(missing_parameter, comment, ZORV_TX("Username and password are required."))
                       : ok;
        case ct_client_certificate:
            if (client_cert_pem.empty()) {
                return fail(missing_parameter, comment, ZORV_TX("Path to client certificate is required."));
            }
            if (!file_exists(client_cert_pem, true)) {
                return fail(invalid_parameter, comment, ZORV_TX("Certificate file not found."));
            }
            if (!client_cert_pk.empty() && !file_exists(client_cert_pk, true)) {
                return fail(invalid_parameter, comment, ZORV_TX("Private key file not found."));
            }
            return ok;
        case ct_twofactor:
            return twofactor.empty() ? fail(missing_parameter, comment, ZORV_TX("2FA / OTP token required.")) : ok;
        case ct_ap_mso:
            if (ap_mso.empty()) {
                return fail(missing_parameter, comment, ZORV_TX("Service provider name is required"));
            }
            return ap_username.empty() || ap_password.empty()
                       ? fail(missing_parameter, comment, ZORV_TX("Username and password are required."))
                       : ok;
        case ct_netrc: {
            const std::string path = netrc_location.empty() ? expand_path_variables("~/.netrc") : netrc_location;
            return path_exists(path, true)
                       ? ok
                       : fail(missing_parameter, comment, ZORV_TX("Path to NetRC location not found."));
        }
        default:
            return fail(invalid_parameter, comment, ZORV_TX("Unknown authentication protocol."));
    }
}

std::string TCredential::cookies_file_path() const {
    return expand_path_variables(cookies_file);
}

std::vector<std::string> TCredential::generate_report(const std::shared_ptr<ISimpleCipherEngine>& /*cipher*/) const {
    // The report reaches problem reports and logs: a secret is masked even when it could be deciphered.
    std::vector<std::string> lines;
    const auto line = [&lines](std::string_view text) { lines.push_back(translate(text)); };
    const auto value = [&lines](std::string_view format, const std::string& field) {
        lines.push_back(translate_fmt(format, field));
    };
    switch (credential_type) {
        case ct_noauth:
            line(ZORV_TX("Authentication type: no authentication"));
            break;
        case ct_cookies_from_browser:
            line(ZORV_TX("Authentication type: Cookies from browser"));
            value(ZORV_TX("Browser id: %s"), cookies_browser);
            value(ZORV_TX("Browser data dir: %s"), browser_data_dir);
            break;
        case ct_cookies_from_file:
            line(ZORV_TX("Authentication type: Cookies from file"));
            value(ZORV_TX("Path to cookies file: %s"), cookies_file);
            break;
        case ct_videopass:
            line(ZORV_TX("Authentication type: Video password"));
            lines.push_back(masked_line(ZORV_TX("Password")));
            break;
        case ct_username_password:
            line(ZORV_TX("Authentication type: Username and password"));
            value(ZORV_TX("User name: %s"), username);
            lines.push_back(masked_line(ZORV_TX("Password")));
            break;
        case ct_client_certificate:
            line(ZORV_TX("Authentication type: Client certificate"));
            value(ZORV_TX("Certificate file path: %s"), client_cert_pem);
            if (!client_cert_pk.empty()) {
                value(ZORV_TX("Private key file path: %s"), client_cert_pk);
            }
            if (!client_cert_pw.empty()) {
                lines.push_back(masked_line(ZORV_TX("Private key password")));
            }
            break;
        case ct_twofactor:
            line(ZORV_TX("Authentication type: 2 factor authentication / One Time Password"));
            lines.push_back(masked_line(ZORV_TX("2FA/OTP Token")));
            break;
        case ct_ap_mso:
            line(ZORV_TX("Authentication type: Multiple System Operator"));
            value(ZORV_TX("Operator id: %s"), ap_mso);
            value(ZORV_TX("Username: %s"), ap_username);
            lines.push_back(masked_line(ZORV_TX("Password")));
            break;
        case ct_netrc:
            line(ZORV_TX("Authentication type: NetRC"));
            value(ZORV_TX("NetRC location: %s"), netrc_location);
            // The command may carry a password on its line.
            if (!netrc_command.empty()) {
                lines.push_back(masked_line(ZORV_TX("NetRC command")));
            }
            break;
        default:
            line(ZORV_TX("Authentication type: Unknown / Unsupported"));
            break;
    }
    return lines;
}

std::string TCredential::credential_summary() const {
    switch (credential_type) {
        case ct_noauth:
            return translate_fmt("%s, no authentication", friendly_name);
        case ct_cookies_from_browser:
            return translate_fmt("%s, use cookies from browser %s", friendly_name, cookies_browser);
        case ct_cookies_from_file:
            return translate_fmt("%s, use cookies from local file", friendly_name);
        case ct_videopass:
            return translate_fmt("%s, use video password", friendly_name);
        case ct_username_password:
            return translate_fmt("%s, username %s + password", friendly_name, username);
        case ct_client_certificate:
            return translate_fmt("%s, certificate from local file", friendly_name);
        case ct_twofactor:
            return translate_fmt("%s, 2FA token", friendly_name);
        case ct_ap_mso:
            return translate_fmt("%s, operator %s, username %s + password", friendly_name, ap_mso, ap_username);
        case ct_netrc:
            return translate_fmt("%s, netRC authentication", friendly_name);
        default:
            return {};
    }
}

void TCredential::json_write(JsonObject& object) const {
    object["friendly_name"] = friendly_name;
    object["match_string"] = match_string;
    object["credential_type"] = credential_type_to_text(credential_type);
    for (const JsonKey& key : std::span(json_keys).subspan(2)) {
        object[key.key] = this->*key.field;
    }
}

void TCredential::json_read(JsonView object) {
    for (const JsonKey& key : json_keys) {
        this->*key.field = object[key.key].text();
    }
    credential_type = text_to_credential_type(object["credential_type"].text());
}

bool TCredentialHandler::init(const TCredential& aCredential) {
    credential = aCredential;
    return update_regex(credential.match_string);
}

bool TCredentialHandler::update_regex(std::string_view pattern) {
    re_status = ERegExStatus::res_uninit;
    error_text.clear();
    // Compiling includes the machine-code pass, which stands for the study of older libraries.
    regex = Regex::compile(pattern, {RegexOption::dot_all, RegexOption::not_empty}, &error_text);
    if (!regex) {
        return false;
    }
    re_status = ERegExStatus::res_studied;
    return true;
}

bool TCredentialHandler::regex_is_valid(bool /*can_update*/) {
    switch (re_status) {
        case ERegExStatus::res_uninit:
            return update_regex(credential.match_string);
        case ERegExStatus::res_compiled:
        case ERegExStatus::res_studied:
            return true;
        default:
            return false;
    }
}

}  // namespace zorv
