#include "downloader/engine/lumoproxy/system_proxy/proxy.system_proxy.configurator.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <variant>

#include "core/base/json.hpp"
#include "core/base/strings.hpp"
#include "core/path/path.utils.information.hpp"
#include "core/path/path.utils.texts.hpp"
#include "core/platform/file_lock.hpp"
#include "core/platform/spawn.hpp"
#include "core/platform/whole_file.hpp"
#include "downloader/engine/lumoproxy/control/proxy.api.frames.hpp"

namespace zorv {

namespace {

const std::string key_mode = "org.gnome.system.proxy mode";
const std::string key_autoconfig = "org.gnome.system.proxy autoconfig-url";
const std::string key_ignore = "org.gnome.system.proxy ignore-hosts";
const std::string key_http_host = "org.gnome.system.proxy.http host";
const std::string key_http_port = "org.gnome.system.proxy.http port";
const std::string key_https_host = "org.gnome.system.proxy.https host";
const std::string key_https_port = "org.gnome.system.proxy.https port";
// The http proxy's credentials: read and written apart from the switch's keys, so that the journal never holds them.
const std::string key_use_authentication = "org.gnome.system.proxy.http use-authentication";
const std::string key_user = "org.gnome.system.proxy.http authentication-user";
const std::string key_password = "org.gnome.system.proxy.http authentication-password";
constexpr auto gsettings_timeout = std::chrono::seconds(10);

// A GSettings value as `gsettings` prints it: a string, a number or a list of strings.
using GValue = std::variant<std::monostate, std::string, std::int64_t, std::vector<std::string>>;

// Reads one quoted string at `text[pos]`; nothing unless it is well formed.
std::optional<std::string> take_quoted(std::string_view text, std::size_t& pos) {
    if (pos >= text.size() || (text[pos] != '\'' && text[pos] != '"')) {
        return std::nullopt;
    }
    const char quote = text[pos++];
    std::string value;
    while (pos < text.size()) {
        char c = text[pos++];
        if (c == quote) {
            return value;
        }
        if (c == '\\' && pos < text.size()) {
            c = text[pos++];
            switch (c) {
                case 'n':
                    c = '\n';
                    break;
                case 't':
                    c = '\t';
                    break;
                default:
                    break;
            }
        }
        value += c;
    }
    return std::nullopt;
}

GValue parse_value(std::string_view text) {
    text = trim(text);
    if (text.starts_with("@as ")) {
        text = trim(text.substr(4));
    }
    std::size_t pos = 0;
    if (text.starts_with("[")) {
        std::vector<std::string> list;
        pos = 1;
        while (pos < text.size()) {
            while (pos < text.size() && (text[pos] == ' ' || text[pos] == ',')) {
                ++pos;
            }
            if (pos < text.size() && text[pos] == ']') {
                return list;
            }
            auto item = take_quoted(text, pos);
            if (!item) {
                return std::monostate{};
            }
            list.push_back(std::move(*item));
        }
        return std::monostate{};
    }
    if (auto quoted = take_quoted(text, pos)) {
        return std::move(*quoted);
    }
    if (auto number = parse_integer<std::int64_t>(text)) {
        return *number;
    }
    return std::monostate{};
}

std::string quote(std::string_view text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    return quoted + "'";
}

std::string quote_list(const std::vector<std::string>& list) {
    if (list.empty()) {
        return "@as []";
    }
    std::string text = "[";
    for (const std::string& item : list) {
        text += (text.size() > 1 ? ", " : "") + quote(item);
    }
    return text + "]";
}

std::string text_of_value(const TGSettingsValues& values, const std::string& key) {
    const auto found = values.find(key);
    if (found == values.end()) {
        return {};
    }
    const GValue value = parse_value(found->second);
    const auto* text = std::get_if<std::string>(&value);
    return text ? *text : std::string();
}

std::int64_t number_of_value(const TGSettingsValues& values, const std::string& key) {
    const auto found = values.find(key);
    if (found == values.end()) {
        return 0;
    }
    const GValue value = parse_value(found->second);
    const auto* number = std::get_if<std::int64_t>(&value);
    return number ? *number : 0;
}

std::vector<std::string> list_of_value(const TGSettingsValues& values, const std::string& key) {
    const auto found = values.find(key);
    if (found == values.end()) {
        return {};
    }
    GValue value = parse_value(found->second);
    auto* list = std::get_if<std::vector<std::string>>(&value);
    return list ? std::move(*list) : std::vector<std::string>();
}

std::pair<std::string, std::string> split_key(const std::string& key) {
    const std::size_t blank = key.find(' ');
    return {key.substr(0, blank), key.substr(blank + 1)};
}

ProgramResult run_gsettings(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "gsettings");
    SpawnRequest request;
    request.arguments = std::move(arguments);
    return run_program(std::move(request), {}, gsettings_timeout);
}

// The value of one key as `gsettings` prints it; nothing when it can't be read.
std::optional<std::string> read_key(const std::string& key) {
    const auto [schema, name] = split_key(key);
    const ProgramResult result = run_gsettings({"get", schema, name});
    if (!result.succeeded()) {
        return std::nullopt;
    }
    return std::string(trim(result.output));
}

bool write_key(const std::string& key, const std::string& value) {
    const auto [schema, name] = split_key(key);
    if (!run_gsettings({"set", schema, name, value}).succeeded()) {
        return false;
    }
    const auto back = read_key(key);
    return back && parse_value(*back) == parse_value(value);
}

// A host and port of the server text; the port is 0 when the entry names none.
struct HostPort {
    std::string host;
    std::int64_t port = 0;
};

HostPort parse_host_port(std::string_view text) {
    text = trim(text);
    if (const std::size_t scheme = text.find("://"); scheme != std::string_view::npos) {
        text = text.substr(scheme + 3);
    }
    text = text.substr(0, text.find('/'));
    HostPort result;
    const std::size_t colon = text.rfind(':');
    const std::size_t bracket = text.rfind(']');
    if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
        result.port = parse_integer<std::int64_t>(text.substr(colon + 1)).value_or(0);
        text = text.substr(0, colon);
    }
    if (text.starts_with("[") && text.ends_with("]")) {
        text = text.substr(1, text.size() - 2);
    }
    result.host = std::string(text);
    return result;
}

// The http and https entries of a server text: "http://h:p" names http alone, "scheme=h:p" one scheme, a plain
// "h:p" both.
void server_entries(std::string_view server, std::optional<HostPort>& http, std::optional<HostPort>& https) {
    for (std::string_view entry : split(server, ";")) {
        entry = trim(entry);
        if (entry.empty()) {
            continue;
        }
        const std::size_t equal = entry.find('=');
        if (equal != std::string_view::npos) {
            const std::string scheme = ascii_lower(trim(entry.substr(0, equal)));
            const HostPort target = parse_host_port(entry.substr(equal + 1));
            if (scheme == "http") {
                http = target;
            } else if (scheme == "https") {
                https = target;
            }
        } else if (ascii_lower(entry).starts_with("http://")) {
            http = parse_host_port(entry);
            https = HostPort{};
        } else if (ascii_lower(entry).starts_with("https://")) {
            https = parse_host_port(entry);
        } else {
            http = https = parse_host_port(entry);
        }
    }
}

// A local proxy, as the proxy's own switch names it, on `port`.
bool names_local_proxy(const HostPort& target, std::int64_t port) {
    const std::string host = ascii_lower(target.host);
    return (host == "localhost" || host == "127.0.0.1" || host == "::1") && target.port == port;
}

bool log_line(IObjectWithLog* log, Tlog_kind kind, std::string_view text) {
    auto* owner = dynamic_cast<TInterfacedObjectWithLog*>(log);
    return owner != nullptr && owner->AddLog(kind, text, "system_proxy");
}

void log_lines(IObjectWithLog* log, Tlog_kind kind, std::string_view title, const std::vector<std::string>& lines) {
    const auto* owner = dynamic_cast<TInterfacedObjectWithLog*>(log);
    if (const ILogGroupRef group = owner != nullptr ? owner->log_group() : nullptr) {
        (void)group->AddLogWithArray(kind, title, lines, "system_proxy");
    }
}

// What a read found, line by line as the log shows it.
std::vector<std::string> read_lines(const TSystemProxySettings& settings) {
    using enum esystem_proxy_value;
    std::vector<std::string> lines;
    if (settings.value_set.contains(pv_autoconfig_url)) {
        lines.push_back("autoconfig url: " + settings.autoconfig_url);
    }
    if (settings.flags != 0) {
        lines.emplace_back("autodiscovery: ON");
    }
    if (settings.state_flags == 0) {
        lines.emplace_back("state: UNSET (0)");
    } else {
        lines.push_back(fmt::format("ord: 0x{:X}h", settings.state_flags));
        for (const auto& [bit, name] :
             {std::pair{proxy_type_direct, "PROXY_TYPE_DIRECT"}, std::pair{proxy_type_proxy, "PROXY_TYPE_PROXY"},
              std::pair{proxy_type_auto_proxy_url, "PROXY_TYPE_AUTO_PROXY_URL"},
              std::pair{proxy_type_auto_detect, "PROXY_TYPE_AUTO_DETECT"}}) {
            if ((settings.state_flags & bit) != 0) {
                lines.push_back(fmt::format("state: {} ({})", name, bit));
            }
        }
    }
    if (settings.value_set.contains(pv_bypass)) {
        lines.push_back(fmt::format("bypass list: #{} entry(ies)", settings.proxy_bypass.size()));
    }
    if (settings.value_set.contains(pv_server)) {
        lines.push_back("server config: #" + settings.server_configuration);
    }
    if (settings.value_set.contains(pv_username)) {
        lines.push_back(fmt::format("username: \"{}\"", settings.username));
    }
    return lines;
}

// What a write is about to write, line by line as the log shows it.
std::vector<std::string> write_lines(const TSystemProxySettings& settings) {
    using enum esystem_proxy_value;
    const esystem_proxy_values wanted =
        settings.value_set.empty() ? esystem_proxy_values{pv_autoconfig_url, pv_flags, pv_server, pv_bypass, pv_state}
                                   : settings.value_set;
    std::vector<std::string> lines;
    if (wanted.contains(pv_state) && settings.state_flags != 0) {
        lines.push_back(fmt::format("State flags: 0x{:x}h", settings.state_flags));
    }
    if (wanted.contains(pv_flags)) {
        lines.push_back(fmt::format("Autodiscovery flags: 0x{:08x}h", settings.flags));
    }
    if (wanted.contains(pv_server)) {
        lines.push_back("server config: " + settings.server_configuration);
    }
    if (wanted.contains(pv_bypass)) {
        lines.push_back(
            fmt::format("bypass: #{} entries {}", settings.proxy_bypass.size(), join(settings.proxy_bypass, " |")));
    }
    if (wanted.contains(pv_autoconfig_url) && !settings.autoconfig_url.empty()) {
        lines.push_back("autoconfig url: " + settings.autoconfig_url);
    }
    return lines;
}

std::optional<JsonObject> read_journal(const std::string& file) {
    const auto text = read_file(file);
    if (!text) {
        return std::nullopt;
    }
    return parse_json_object(*text);
}

TGSettingsValues values_of(const JsonView& object) {
    TGSettingsValues values;
    for (const auto& member : object.object()) {
        values[std::string(member.key())] = JsonView(member.value()).text();
    }
    return values;
}

JsonObject json_of(const TGSettingsValues& values) {
    JsonObject object;
    for (const auto& [key, value] : values) {
        object[key] = value;
    }
    return object;
}

bool write_journal(const std::string& file, const JsonObject& object) {
    return replace_file(file, bytes_of(write_json(object)), 0600) == os_error::success;
}

GValue value_at(const TGSettingsValues& values, const std::string& key) {
    const auto found = values.find(key);
    return found == values.end() ? GValue{} : parse_value(found->second);
}

// Whether a key still holds what the switches left there: one of the `known` values (what was there before the
// switches, right before the latest one, or what it wrote), so that a switch cut short half-way counts as the
// switch's own too. Any other value is the user's own choice, made while the proxy ran.
bool left_by_switch(const TGSettingsValues& now, const std::string& key,
                    std::initializer_list<const TGSettingsValues*> known) {
    const GValue value = value_at(now, key);
    return std::any_of(known.begin(), known.end(),
                       [&](const TGSettingsValues* values) { return value == value_at(*values, key); });
}

}  // namespace

const std::vector<std::string>& system_proxy_keys() {
    static const std::vector<std::string> keys{key_mode,      key_autoconfig, key_ignore,    key_http_host,
                                               key_http_port, key_https_host, key_https_port};
    return keys;
}

std::optional<TGSettingsValues> read_system_proxy_values() {
    TGSettingsValues values;
    for (const std::string& key : system_proxy_keys()) {
        auto value = read_key(key);
        if (!value) {
            return std::nullopt;
        }
        values[key] = std::move(*value);
    }
    return values;
}

bool write_system_proxy_values(const std::vector<std::pair<std::string, std::string>>& values) {
    for (const auto& [key, value] : values) {
        const auto [schema, name] = split_key(key);
        if (!run_gsettings({"set", schema, name, value}).succeeded()) {
            return false;
        }
    }
    const auto back = read_system_proxy_values();
    if (!back) {
        return false;
    }
    return std::all_of(values.begin(), values.end(), [&](const auto& entry) {
        const auto found = back->find(entry.first);
        return found != back->end() && parse_value(found->second) == parse_value(entry.second);
    });
}

TSystemProxySettings system_proxy_settings_from_values(const TGSettingsValues& values) {
    TSystemProxySettings settings;
    const std::string mode = text_of_value(values, key_mode);
    settings.autoconfig_url = text_of_value(values, key_autoconfig);
    if (!settings.autoconfig_url.empty()) {
        settings.value_set.insert(esystem_proxy_value::pv_autoconfig_url);
    }
    if (mode == "none") {
        settings.state_flags = proxy_type_direct;
    } else if (mode == "manual") {
        settings.state_flags = proxy_type_direct | proxy_type_proxy;
    } else if (mode == "auto") {
        settings.state_flags =
            proxy_type_direct | (settings.autoconfig_url.empty() ? proxy_type_auto_detect : proxy_type_auto_proxy_url);
    }
    if (settings.state_flags != 0) {
        settings.value_set.insert(esystem_proxy_value::pv_state);
    }
    std::vector<std::string> entries;
    for (const auto& [scheme, host_key, port_key] :
         {std::tuple{"https", &key_https_host, &key_https_port}, std::tuple{"http", &key_http_host, &key_http_port}}) {
        const std::string host = text_of_value(values, *host_key);
        if (!host.empty()) {
            entries.push_back(fmt::format("{}={}:{}", scheme, host, number_of_value(values, *port_key)));
        }
    }
    if (!entries.empty()) {
        settings.server_configuration = join(entries, "; ");
        settings.value_set.insert(esystem_proxy_value::pv_server);
    }
    settings.proxy_bypass = list_of_value(values, key_ignore);
    if (!settings.proxy_bypass.empty()) {
        settings.value_set.insert(esystem_proxy_value::pv_bypass);
    }
    return settings;
}

std::vector<std::pair<std::string, std::string>> system_proxy_values_for(const TSystemProxySettings& settings,
                                                                         const TGSettingsValues& current) {
    using enum esystem_proxy_value;
    esystem_proxy_values wanted = settings.value_set;
    if (wanted.empty()) {
        wanted = {pv_autoconfig_url, pv_flags, pv_server, pv_bypass, pv_state};
    }
    std::vector<std::pair<std::string, std::string>> values;
    if (wanted.contains(pv_server)) {
        std::optional<HostPort> http;
        std::optional<HostPort> https;
        server_entries(settings.server_configuration, http, https);
        for (const auto& [target, host_key, port_key] : {std::tuple{&http, &key_http_host, &key_http_port},
                                                         std::tuple{&https, &key_https_host, &key_https_port}}) {
            if (*target) {
                values.emplace_back(*host_key, quote((*target)->host));
                if ((*target)->port > 0) {
                    values.emplace_back(*port_key, std::to_string((*target)->port));
                }
            }
        }
    }
    if (wanted.contains(pv_bypass)) {
        std::vector<std::string> hosts = list_of_value(current, key_ignore);
        for (const std::string& entry : settings.proxy_bypass) {
            if (!entry.empty() && std::find(hosts.begin(), hosts.end(), entry) == hosts.end()) {
                hosts.push_back(entry);
            }
        }
        values.emplace_back(key_ignore, quote_list(hosts));
    }
    const std::uint32_t flags = settings.state_flags;
    const bool with_state = wanted.contains(pv_state) && flags != 0;
    const bool from_url = with_state ? (flags & proxy_type_proxy) == 0 && (flags & proxy_type_auto_proxy_url) != 0
                                     : wanted.contains(pv_autoconfig_url);
    if (from_url) {
        values.emplace_back(key_autoconfig, quote(settings.autoconfig_url));
    } else if (with_state && (flags & (proxy_type_proxy | proxy_type_auto_proxy_url)) == 0 &&
               (flags & proxy_type_auto_detect) != 0) {
        values.emplace_back(key_autoconfig, quote(""));
    }
    if (with_state) {
        const std::string_view mode = (flags & proxy_type_proxy) != 0                                       ? "manual"
                                      : (flags & (proxy_type_auto_proxy_url | proxy_type_auto_detect)) != 0 ? "auto"
                                                                                                            : "none";
        // Traffic must never go to a half-written proxy: switch off first, switch on last.
        if (mode == "none") {
            values.emplace(values.begin(), key_mode, quote(mode));
        } else {
            values.emplace_back(key_mode, quote(mode));
        }
    }
    return values;
}

namespace {

// A user name or a password that the desktop holds; an empty one counts as none.
void read_credential(const std::string& key, std::string& field, esystem_proxy_values& value_set,
                     esystem_proxy_value member) {
    field.clear();
    if (const auto raw = read_key(key)) {
        const GValue value = parse_value(*raw);
        if (const auto* text = std::get_if<std::string>(&value); text != nullptr && !text->empty()) {
            field = *text;
            value_set.insert(member);
        }
    }
}

}  // namespace

bool read_system_proxy_settings(TSystemProxySettings& settings, IObjectWithLog* log) {
    settings = {};
    const auto values = read_system_proxy_values();
    if (!values) {
        log_line(log, LK_VERBOSE, "Read System proxy status: failure");
        return false;
    }
    settings = system_proxy_settings_from_values(*values);
    read_credential(key_user, settings.username, settings.value_set, esystem_proxy_value::pv_username);
    read_credential(key_password, settings.password, settings.value_set, esystem_proxy_value::pv_password);
    log_lines(log, LK_VERBOSE, "Read System proxy status: success", read_lines(settings));
    return true;
}

bool write_system_proxy_settings(const TSystemProxySettings& settings, IObjectWithLog* log) {
    // The credentials first; a failure stops the write. The password itself is never logged.
    if (settings.value_set.contains(esystem_proxy_value::pv_username)) {
        const bool written = write_key(key_user, quote(settings.username)) &&
                             write_key(key_use_authentication, settings.username.empty() ? "false" : "true");
        log_line(log, written ? LK_VERBOSE : LK_ERROR,
                 written ? "Write proxy username: success" : "Write proxy username: failure");
        if (!written) {
            return false;
        }
    }
    if (settings.value_set.contains(esystem_proxy_value::pv_password)) {
        const bool written = write_key(key_password, quote(settings.password));
        log_line(log, written ? LK_VERBOSE : LK_ERROR,
                 written ? "Write proxy password: success" : "Write proxy password: failure");
        if (!written) {
            return false;
        }
    }
    const auto current = read_system_proxy_values();
    if (!current) {
        log_line(log, LK_ERROR, "Write system proxy settings: the desktop's proxy settings are not available");
        return false;
    }
    const auto values = system_proxy_values_for(settings, *current);
    if (values.empty()) {
        return true;
    }
    const bool written = write_system_proxy_values(values);
    log_lines(log, written ? LK_VERBOSE : LK_ERROR,
              written ? "Write system proxy settings: success"
                      : "Write system proxy settings: failure (the values read back differ)",
              write_lines(settings));
    return written;
}

std::string system_proxy_journal_file(std::string_view folder) {
    return path_combine(folder, "system_proxy.saved.json");
}

bool system_proxy_journal_exists(std::string_view folder) {
    return ::access(system_proxy_journal_file(folder).c_str(), F_OK) == 0;
}

TSystemProxyConfigurator::TSystemProxyConfigurator(std::string journal_folder)
    : Fjournal_folder(journal_folder.empty() ? default_proxy_folder() : std::move(journal_folder)) {}

TSystemProxyConfigurator::~TSystemProxyConfigurator() {
    try {
        if (Fcurrent_applied) {
            apply_initial_settings();
        }
    } catch (...) {  // NOLINT(bugprone-empty-catch): a destructor never throws
    }
}

std::string TSystemProxyConfigurator::journal() const {
    return system_proxy_journal_file(Fjournal_folder);
}

TSystemProxySettings TSystemProxyConfigurator::current_settings() {
    const std::lock_guard lock(Fsync);
    return Fcurrent_settings;
}

TSystemProxySettings TSystemProxyConfigurator::initial_settings() {
    const std::lock_guard lock(Fsync);
    return Finitial_settings;
}

esystem_proxy_state TSystemProxyConfigurator::state() {
    const std::lock_guard lock(Fsync);
    return (Fcurrent_applied ? Fcurrent_settings : Finitial_settings).get_state();
}

bool TSystemProxyConfigurator::load_initial_settings() {
    const std::lock_guard lock(Fsync);
    if (Floaded) {
        return false;
    }
    Finitial_settings = {};
    if (const auto saved = read_journal(journal())) {
        Finitial_settings = system_proxy_settings_from_values(values_of(JsonView(*saved)["saved"]));
    } else if (!read_system_proxy_settings(Finitial_settings, this)) {
        return false;
    }
    Floaded = true;
    Finitial_settings.initial = true;
    Fcurrent_settings = Finitial_settings;
    Fcurrent_applied = false;
    return !Finitial_settings.value_set.empty();
}

bool TSystemProxyConfigurator::apply_initial_settings() {
    const std::lock_guard lock(Fsync);
    if (!force_file_directory(journal())) {
        return false;
    }
    const auto guard = FileLock::acquire(journal() + ".lock");
    return restore_locked();
}

bool TSystemProxyConfigurator::restore_locked() {
    const auto saved = read_journal(journal());
    if (!saved) {
        Fcurrent_applied = false;
        return true;
    }
    const TGSettingsValues original = values_of(JsonView(*saved)["saved"]);
    const TGSettingsValues before_switch = values_of(JsonView(*saved)["before_switch"]);
    const TGSettingsValues applied = values_of(JsonView(*saved)["applied"]);
    const auto now = read_system_proxy_values();
    if (!now) {
        return false;
    }
    // Key by key: what the switch left gets the user's value back, what the user changed since stays. A journal
    // that says nothing of the switch is put back whole. The mode goes first, so that nothing is sent to a proxy
    // that is going away.
    const bool whole = !JsonView(*saved)["applied"].is_object();
    std::vector<std::pair<std::string, std::string>> values;
    std::vector<std::string> kept;
    for (const std::string& key : system_proxy_keys()) {
        const auto found = original.find(key);
        if (found == original.end()) {
            continue;
        }
        if (whole || left_by_switch(*now, key, {&original, &before_switch, &applied})) {
            values.emplace_back(key, found->second);
        } else {
            kept.push_back(key);
        }
    }
    if (!write_system_proxy_values(values)) {
        AddLog(LK_ERROR, "System proxy settings could not be restored", "system_proxy");
        return false;
    }
    if (kept.empty()) {
        AddLog(LK_INFO, "Initial system proxy settings restored", "system_proxy");
    } else {
        AddLog(LK_INFO,
               "Initial system proxy settings restored; changed by the user meanwhile and kept: " + join(kept, ", "),
               "system_proxy");
    }
    ::unlink(journal().c_str());
    Fcurrent_applied = false;
    return true;
}

bool TSystemProxyConfigurator::apply_locked(const TSystemProxySettings& settings,
                                            const std::vector<std::pair<std::string, std::string>>& also) {
    if (!force_file_directory(journal())) {
        return false;
    }
    const auto guard = FileLock::acquire(journal() + ".lock");
    auto saved = read_journal(journal());
    const auto now = read_system_proxy_values();
    if (!now) {
        return false;
    }
    if (!saved) {
        saved = JsonObject{};
        (*saved)["saved"] = json_of(*now);
    }
    auto values = system_proxy_values_for(settings, *now);
    values.insert(values.end(), also.begin(), also.end());
    // What the switch is about to write is known before it starts: a switch cut short is recognised as ours.
    TGSettingsValues expected = *now;
    for (const auto& [key, value] : values) {
        expected[key] = value;
    }
    (*saved)["before_switch"] = json_of(*now);
    (*saved)["applied"] = json_of(expected);
    if (!write_journal(journal(), *saved)) {
        AddLog(LK_ERROR, "The system proxy settings could not be saved; nothing is switched", "system_proxy");
        return false;
    }
    const bool written = values.empty() || write_system_proxy_values(values);
    log_lines(this, written ? LK_VERBOSE : LK_ERROR,
              written ? "Write system proxy settings: success" : "Write system proxy settings: failure",
              write_lines(settings));
    if (!written) {
        AddLog(LK_ERROR, "The system proxy settings could not be switched (the values read back differ)",
               "system_proxy");
        // Some keys may name the proxy already: what the switch wrote goes back, what the user wrote stays.
        (void)restore_locked();
        return false;
    }
    // The journal keeps what was written, never a read-back: a key that the user changes in between is the user's.
    if (const auto back = read_system_proxy_values()) {
        Fcurrent_settings = system_proxy_settings_from_values(*back);
        Fcurrent_applied = true;
    }
    return true;
}

bool TSystemProxyConfigurator::apply_new_settings(const TSystemProxySettings& settings) {
    const std::lock_guard lock(Fsync);
    return apply_locked(settings);
}

bool TSystemProxyConfigurator::reset_to_direct(bool as_initial, std::int32_t at_port) {
    const std::lock_guard lock(Fsync);
    TSystemProxySettings direct = Finitial_settings;
    direct.initial = false;
    direct.value_set = {esystem_proxy_value::pv_state};
    direct.state_flags = proxy_type_direct;
    // A key that still names the dead proxy would send the browser to it again once the user turns the mode back
    // on; one that the user pointed elsewhere is the user's.
    std::vector<std::pair<std::string, std::string>> defaults;
    if (at_port > 0) {
        const auto now = read_system_proxy_values();
        if (!now) {
            return false;
        }
        for (const auto& [host_key, port_key] :
             {std::pair{&key_http_host, &key_http_port}, std::pair{&key_https_host, &key_https_port}}) {
            if (names_local_proxy({text_of_value(*now, *host_key), number_of_value(*now, *port_key)}, at_port)) {
                defaults.emplace_back(*host_key, quote(""));
                defaults.emplace_back(*port_key, "0");
            }
        }
    }
    if (!apply_locked(direct, defaults)) {
        return false;
    }
    if (as_initial) {
        // Direct is now what the user gets back, so there is nothing left to restore.
        ::unlink(journal().c_str());
        Finitial_settings = Fcurrent_settings;
        Finitial_settings.initial = true;
        Fcurrent_applied = false;
    }
    return true;
}

bool TSystemProxyConfigurator::is_initial_proxy_active(std::int32_t at_port) {
    const std::lock_guard lock(Fsync);
    if (Finitial_settings.get_state() != esystem_proxy_state::system_proxy_proxy) {
        return false;
    }
    std::optional<HostPort> http;
    std::optional<HostPort> https;
    server_entries(Finitial_settings.server_configuration, http, https);
    // One scheme left on the proxy is enough: the user may have pointed the other one elsewhere meanwhile.
    return (http && names_local_proxy(*http, at_port)) || (https && names_local_proxy(*https, at_port));
}

std::vector<std::string> TSystemProxyConfigurator::display_active_configuration() {
    TSystemProxySettings shown;
    {
        const std::lock_guard lock(Fsync);
        shown = Fcurrent_applied ? Fcurrent_settings : Finitial_settings;
    }
    using enum esystem_proxy_value;
    std::vector<std::string> lines;
    lines.emplace_back(shown.initial ? "Initial system proxy settings:" : "Current system proxy settings:");
    if (shown.value_set.contains(pv_state)) {
        lines.push_back(fmt::format("  state: {:08X}", shown.state_flags));
    }
    if (shown.value_set.contains(pv_server)) {
        lines.push_back("  server: " + shown.server_configuration);
    }
    if (shown.value_set.contains(pv_username)) {
        lines.push_back("  user name: " + shown.username);
    }
    if (shown.value_set.contains(pv_username) || shown.value_set.contains(pv_password)) {
        // Shown only as there or not: this text goes to the log.
        lines.emplace_back(shown.value_set.contains(pv_password) && !shown.password.empty()
                               ? "  password: <***********>"
                               : "  password: <not defined>");
    }
    if (shown.value_set.contains(pv_autoconfig_url)) {
        lines.push_back("  autoconfiguration URL: " + shown.autoconfig_url);
    }
    if (shown.value_set.contains(pv_flags)) {
        lines.push_back(fmt::format("  flags: 0x{:08X}h", shown.flags));
    }
    if (shown.value_set.contains(pv_bypass)) {
        lines.push_back(fmt::format("  bypassed domains: {} entries", shown.proxy_bypass.size()));
        for (const std::string& entry : shown.proxy_bypass) {
            lines.push_back("    " + entry);
        }
    }
    if (shown.value_set.contains(pv_scope)) {
        lines.emplace_back("  interface scope: ");
        for (const std::string& entry : shown.scope) {
            lines.push_back("    " + entry);
        }
    }
    return lines;
}

ISystemProxyConfiguratorRef create_system_proxy_configurator(std::string journal_folder) {
    return std::make_shared<TSystemProxyConfigurator>(std::move(journal_folder));
}

}  // namespace zorv
