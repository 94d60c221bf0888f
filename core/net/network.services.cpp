#include "core/net/network.services.hpp"

#include <boost/url/parse.hpp>

#include "core/base/json.hpp"
#include "core/base/strings.hpp"
#include "core/path/path.utils.file_ops.hpp"
#include "core/path/path.utils.known_folders.hpp"
#include "core/path/path.utils.texts.hpp"
#include "core/platform/whole_file.hpp"

namespace zorv {
namespace {

constexpr std::string_view file_in_folder = "Zorv/Online/services.json";

bool is_loopback_host(const boost::urls::url_view& url) {
    switch (url.host_type()) {
        case boost::urls::host_type::ipv4:
            return url.host_ipv4_address().is_loopback();
        case boost::urls::host_type::ipv6:
            return url.host_ipv6_address().is_loopback();
        case boost::urls::host_type::name:
            return equals_nocase(url.encoded_host(), "localhost");
        default:
            return false;
    }
}

struct AddressMember {
    std::string_view name;
    std::string TServiceConfig::*field;
};

constexpr AddressMember address_members[] = {
    {"update_server", &TServiceConfig::update_server},
    {"report_server", &TServiceConfig::report_server},
    {"setup_url", &TServiceConfig::setup_url},
    {"translation_server", &TServiceConfig::translation_server},
};

/// A string member, or empty with a problem noted when it has another type.
std::string text_member(const JsonObject& document, std::string_view name, TServiceConfig& config) {
    const JsonView value = JsonView(document)[name];
    if (value.is_null()) {
        return {};
    }
    if (!value.is_string()) {
        config.problems.push_back("\"" + std::string(name) + "\" is not a text and is ignored");
        return {};
    }
    return std::string(trim(value.text()));
}

std::string resolve_path(std::string_view path, std::string_view folder) {
    if (path.empty()) {
        return {};
    }
    std::string expanded = expand_path_variables(path);
    return is_absolute_path(expanded) ? expanded : path_combine(folder, expanded);
}

}  // namespace

bool is_allowed_service_address(std::string_view url) {
    const auto parsed = boost::urls::parse_uri(url);
    if (!parsed || !parsed->has_authority() || parsed->host().empty()) {
        return false;
    }
    const std::string scheme = ascii_lower(parsed->scheme());
    return scheme == "https" || (scheme == "http" && is_loopback_host(*parsed));
}

bool is_own_service_link(std::string_view service_url, std::string_view link) {
    const auto service = boost::urls::parse_uri(service_url);
    const auto parsed = boost::urls::parse_uri(link);
    if (!service || !parsed || !parsed->has_authority() || parsed->host().empty() || parsed->has_userinfo()) {
        return false;
    }
    return equals_nocase(parsed->scheme(), "https") && equals_nocase(parsed->encoded_host(), service->encoded_host());
}

TServiceConfig parse_service_config(std::string_view json, std::string_view folder) {
    TServiceConfig config;
    const std::optional<JsonObject> document = parse_json_object(json);
    if (!document) {
        config.problems.emplace_back("The service configuration is no JSON object; every service stays off");
        return config;
    }
    for (const AddressMember& member : address_members) {
        std::string address = text_member(*document, member.name, config);
        if (address.empty() || is_allowed_service_address(address)) {
            config.*member.field = std::move(address);
        } else {
            config.problems.push_back(
                "\"" + std::string(member.name) +
                "\" must be an https address (http only for this computer); the service stays off");
        }
    }
    config.ca_file = resolve_path(text_member(*document, "ca_file", config), folder);
    const JsonView keys = JsonView(*document)["keys"];
    if (keys.is_object()) {
        for (const auto& [index, path] : keys.object()) {
            if (path.is_string() && !path.as_string().empty()) {
                config.keys.emplace(std::string(index), resolve_path(std::string_view(path.as_string()), folder));
            } else {
                config.problems.push_back("The key \"" + std::string(index) + "\" names no file and is ignored");
            }
        }
    } else if (!keys.is_null()) {
        config.problems.emplace_back("\"keys\" is not an object and is ignored");
    }
    return config;
}

std::vector<std::string> service_config_candidates() {
    return {known_folder_combine(Tknown_folder::KF_USER_APPDATA, file_in_folder),
            path_combine("/etc/xdg", file_in_folder)};
}

TServiceConfig load_service_config(const std::vector<std::string>& candidates) {
    for (const std::string& candidate : candidates) {
        if (candidate.empty() || !is_existing_file(candidate)) {
            continue;
        }
        const std::optional<std::string> text = read_file(candidate);
        if (!text) {
            TServiceConfig config;
            config.problems.push_back("Cannot read " + candidate + "; every service stays off");
            return config;
        }
        TServiceConfig config = parse_service_config(*text, extract_dir(candidate));
        for (std::string& problem : config.problems) {
            problem.insert(0, candidate + ": ");
        }
        return config;
    }
    return {};
}

}  // namespace zorv
