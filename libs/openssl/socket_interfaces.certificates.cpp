#include "libs/openssl/socket_interfaces.certificates.hpp"

#include <array>

#include "core/base/strings.hpp"
#include "core/base/unicode.hpp"

namespace zorv {
namespace {

constexpr std::array<std::string_view, 7> alt_name_prefixes = {
    "DNS:", "IP:", "URI:", "RID:", "email:", "otherName:", "dirName:"};

constexpr std::size_t common_name_limit = 64;

std::vector<std::string> split_labels(std::string_view host) {
    std::vector<std::string> labels;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = host.find('.', start);
        labels.emplace_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) {
            return labels;
        }
        start = dot + 1;
    }
}

std::string join_labels(const std::vector<std::string>& labels) {
    std::string joined;
    for (std::size_t index = 0; index < labels.size(); ++index) {
        joined += index == 0 ? "" : ".";
        joined += labels[index];
    }
    return joined;
}

}  // namespace

std::string TSubjectAltName::as_text() const {
    const auto index = static_cast<std::size_t>(type);
    return index < alt_name_prefixes.size() ? std::string(alt_name_prefixes[index]) + name : name;
}

void TSubjectAltName::parse(std::string_view text) {
    for (std::size_t index = 0; index < alt_name_prefixes.size(); ++index) {
        if (text.starts_with(alt_name_prefixes[index])) {
            type = static_cast<alt_name_type>(index);
            name = std::string(text.substr(alt_name_prefixes[index].size()));
            return;
        }
    }
    type = alt_name_type::unknown;
    name = std::string(text);
}

std::string TCertificateTemplate::make_hostname(std::string_view host) {
    std::string name(host);
    while (count_code_points(name) > common_name_limit) {
        std::vector<std::string> labels = split_labels(name);
        if (labels.size() <= 3) {
            break;
        }
        if (labels.front() == "*") {
            labels.erase(labels.begin());
        }
        labels.front() = "*";
        std::string shorter = join_labels(labels);
        if (shorter == name) {
            break;
        }
        name = std::move(shorter);
    }
    if (count_code_points(name) > common_name_limit) {
        name = std::string(last_code_points(name, common_name_limit));
    }
    return name;
}

void TCertificateTemplate::init(std::string_view host) {
    const std::string common_name = make_hostname(host);
    *this = TCertificateTemplate{};
    key_bits = 2048;
    // The full host stays the key and the alternative name: only the common name has a length limit.
    host_name = std::string(host);
    alt_names = {{alt_name_type::DNS, host_name}};
    const TDateTime now = now_local();
    not_before = now - 31;
    not_after = now + 150;
    subjects = {{"CN", common_name}, {"O", host_name}, {"OU", host_name}, {"C", "FR"}};
    basic_constraint = "CA:FALSE";
    ext_key_usage = "serverAuth, clientAuth";
}

void add_subject(std::vector<TSubjectName>& subjects, std::string_view s, std::string_view n) {
    subjects.push_back({std::string(s), std::string(n)});
}

void add_alt_name(std::vector<TSubjectAltName>& alt_names, std::string_view name, alt_name_type type) {
    alt_names.push_back({type, std::string(name)});
}

std::string alt_names_to_text(const std::vector<TSubjectAltName>& alt_names) {
    std::string text;
    for (const TSubjectAltName& alt_name : alt_names) {
        if (!text.empty()) {
            text += ',';
        }
        text += alt_name.as_text();
    }
    return text;
}

void parse_alt_names(std::vector<TSubjectAltName>& alt_names, std::string_view text) {
    if (trim(text).empty()) {
        return;
    }
    for (const std::string_view part : split(text, ",")) {
        TSubjectAltName alt_name;
        alt_name.parse(trim(part));
        alt_names.push_back(std::move(alt_name));
    }
}

std::optional<std::string> forgeable_host(std::string_view host) {
    if (host.empty() || host.size() > 253) {
        return std::nullopt;
    }
    std::string lower;
    lower.reserve(host.size());
    for (const char c : host) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                             c == '_' || c == '.';
        if (!allowed) {
            return std::nullopt;
        }
        lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return lower;
}

}  // namespace zorv
