#include "downloader/localisation/localisation.parser.hpp"

#include <algorithm>
#include <map>
#include <mutex>

#include "core/base/strings.hpp"
#include "core/locale/iso639_core.catalogue.hpp"
#include "core/net/network.JSONrequest.hpp"
#include "core/net/network.services.hpp"
#include "core/path/path.utils.attributes.hpp"
#include "core/path/path.utils.file_ops.hpp"
#include "core/path/path.utils.information.hpp"
#include "core/path/path.utils.known_folders.hpp"
#include "core/path/path.utils.texts.hpp"
#include "core/path/path.utils.walk.hpp"
#include "core/platform/whole_file.hpp"
#include "downloader/localisation/flags_dictionary.hpp"
#include "downloader/localisation/localisation.ini.hpp"

namespace zorv {

namespace {

// The catalogue's locale of `text`, cutting at the last "_" until one is found.
ILocaleRef find_locale(std::string text) {
    const auto international = iso639_core::get_international();
    ILocaleRef locale;
    while (international && !text.empty() && is_safe_name_part(text)) {
        if (international->find_lang(text, locale)) {
            return locale;
        }
        const std::size_t cut = text.rfind('_');
        if (cut == std::string::npos) {
            break;
        }
        text.resize(cut);
    }
    return nullptr;
}

constexpr std::uint32_t service_timeout_ms = 15'000;

// A multipart request to the translation service; the answer's object, or nothing.
std::optional<JsonObject> ask_service(std::string_view address, const std::string& ca_file,
                                      const std::vector<std::pair<std::string, std::string>>& fields) {
    const auto request = create_json_request(address, "post");
    request->set_ca_file(ca_file);
    request->set_utf8(true);
    request->set_ReadWriteTimeout(service_timeout_ms);
    const auto params = request->PostParams();
    for (const auto& [name, value] : fields) {
        params->AddNameValue(name, value, EValueFormat::vfmt_utf8);
    }
    if (!request->execute()) {
        return std::nullopt;
    }
    return request->JSONObject();
}

// "/path" replaces the path of `base`, which keeps its scheme, host and port.
/// Where the service's `path` for a download leads; empty for an address elsewhere, which is never followed.
std::string service_address(const std::string& base, const std::string& path) {
    if (!path.starts_with("/")) {
        return path == base || is_own_service_link(base, path) ? path : std::string();
    }
    const std::size_t host = base.find("://");
    const std::size_t slash = base.find('/', host == std::string::npos ? 0 : host + 3);
    return (slash == std::string::npos ? base : base.substr(0, slash)) + path;
}

// The entry takes what a resource or a local file loaded: -1 for nothing, 0 for the metadata, 1 with the items.
std::int32_t take_loaded(TTranslationAvailable& entry, const TTranslationRef& tx, ETranslationState state) {
    if (state == ETranslationState::txs_empty) {
        return -1;
    }
    entry.tx = tx;
    entry.loaded = true;
    entry.tx_count = tx->stats().available_count;
    entry.or_count = tx->stats().original_count;
    entry.timestamp = tx->translation_date();
    return state == ETranslationState::txs_loaded ? 1 : 0;
}

bool same_key(const TTranslationAvailable& a, const TTranslationAvailable& b) {
    return a.lang == b.lang && a.source == b.source && a.channel == b.channel;
}

std::mutex resources_lock;
std::map<std::string, std::string, std::less<>>& resources() {
    static std::map<std::string, std::string, std::less<>> table;
    return table;
}

}  // namespace

void register_translation_resource(std::string name, std::string data) {
    const std::lock_guard lock(resources_lock);
    resources()[std::move(name)] = std::move(data);
}

std::optional<std::string> find_translation_resource(std::string_view name) {
    const std::lock_guard lock(resources_lock);
    const auto found = resources().find(name);
    return found == resources().end() ? std::nullopt : std::optional<std::string>(found->second);
}

TTranslationParser::~TTranslationParser() {
    wait();
}

bool TTranslationParser::init(TNakedOriginalProviderRef provider, std::string soft_name, std::string update_url,
                              std::string local_path, std::string resource_name, std::string sensitive_key) {
    const std::unique_lock lock(FMrew);
    if (Fstate == ETranslationParserState::tps_working) {
        return false;
    }
    FNakedProvider = provider ? std::move(provider) : std::make_shared<TNakedOriginalProvider>();
    Fsoft_name = std::move(soft_name);
    Fupdate_url = std::move(update_url);
    Flocal_path = std::move(local_path);
    Fresource_name = std::move(resource_name);
    Fsensitive_key = std::move(sensitive_key);
    Favailables.clear();
    return true;
}

std::string TTranslationParser::sensitive_key() const {
    const std::shared_lock lock(FMrew);
    return Fsensitive_key;
}

ITranslationRef TTranslationParser::current() const {
    const std::shared_lock lock(FMrew);
    return Fcurrent;
}

std::string TTranslationParser::soft_name() const {
    const std::shared_lock lock(FMrew);
    return Fsoft_name;
}

std::string TTranslationParser::local_path() const {
    const std::shared_lock lock(FMrew);
    return Flocal_path;
}

ETranslationParserState TTranslationParser::state() const {
    const std::shared_lock lock(FMrew);
    return Fstate;
}

ETranslationParserState TTranslationParser::load_state() const {
    const std::shared_lock lock(FMrew);
    return Fload_state;
}

std::vector<TTranslationAvailable> TTranslationParser::availables() const {
    const std::shared_lock lock(FMrew);
    return Favailables;
}

std::vector<ITranslationParserClientRef> TTranslationParser::clients() const {
    const std::shared_lock lock(FMrew);
    return Fclients;
}

void TTranslationParser::register_client(const ITranslationParserClientRef& client) {
    {
        const std::unique_lock lock(FMrew);
        if (!client || std::find(Fclients.begin(), Fclients.end(), client) != Fclients.end()) {
            return;
        }
        Fclients.push_back(client);
    }
    client->parser_state_changed(*this);
}

void TTranslationParser::unregister_client(const ITranslationParserClient* client) {
    const std::unique_lock lock(FMrew);
    if (client == nullptr) {
        Fclients.clear();
        return;
    }
    const auto found = std::find_if(Fclients.begin(), Fclients.end(),
                                    [client](const auto& present) { return present.get() == client; });
    if (found != Fclients.end()) {
        Fclients.erase(found);
    }
}

TTranslationRef TTranslationParser::new_translation(const ILocaleRef& locale, ETranslationSource source) {
    auto tx = TTranslation::Create(FNakedProvider, locale, source);
    tx->Init(locale, soft_name());
    give_services(*tx);
    return tx;
}

void TTranslationParser::give_services(TTranslation& translation) const {
    const std::shared_lock lock(FMrew);
    translation.set_editor_url(Feditor_url);
    translation.set_ca_file(Fca_file);
}

void TTranslationParser::set_ca_file(std::string path) {
    const std::unique_lock lock(FMrew);
    Fca_file = std::move(path);
}

std::string TTranslationParser::editor_url() const {
    const std::shared_lock lock(FMrew);
    return Feditor_url;
}

void TTranslationParser::set_editor_url(std::string url) {
    const std::unique_lock lock(FMrew);
    Feditor_url = std::move(url);
}

std::string TTranslationParser::ca_file() const {
    const std::shared_lock lock(FMrew);
    return Fca_file;
}

ETranslationSource TTranslationParser::operation() const {
    const std::shared_lock lock(FMrew);
    return Foperation;
}

std::string TTranslationParser::update_url() const {
    const std::shared_lock lock(FMrew);
    return Fupdate_url;
}

std::int32_t TTranslationParser::merge_availables(std::vector<TTranslationAvailable> incoming) {
    const std::unique_lock lock(FMrew);
    std::int32_t changed = 0;
    for (TTranslationAvailable& entry : incoming) {
        const auto present = std::find_if(Favailables.begin(), Favailables.end(),
                                          [&entry](const auto& listed) { return same_key(listed, entry); });
        if (present == Favailables.end()) {
            entry.index = static_cast<std::int32_t>(Favailables.size());
            Favailables.push_back(std::move(entry));
            ++changed;
        } else if (present->compare(entry, true) == ETranslationComparisonResult::txc_newer) {
            // The incoming entry is the later one: it replaces the listed one, keeping its place.
            entry.index = present->index;
            *present = std::move(entry);
            ++changed;
        }
    }
    return changed;
}

std::int32_t TTranslationParser::scan_local_folder() {
    const std::string configured = local_path();
    if (configured.empty()) {
        return 0;
    }
    const std::string folder = expand_path_variables(configured);
    if (!directory_exists(folder) && !force_directories(folder)) {
        return -1;
    }
    FNakedProvider->set_lookup_folder(folder);
    const std::string name = soft_name();
    std::vector<std::string> files;
    find_files(files, folder, name + "_*_meta.json", false);
    std::sort(files.begin(), files.end());
    std::vector<TTranslationAvailable> found;
    for (const std::string& meta_path : files) {
        if (auto entry = scan_meta_file(folder, meta_path)) {
            found.push_back(std::move(*entry));
        }
    }
    // Translations of the program's earlier versions are offered too, for languages that no newer file translates.
    std::vector<std::string> legacy;
    find_files(legacy, folder, name + "_*.ini", false);
    std::sort(legacy.begin(), legacy.end());
    for (const std::string& ini_path : legacy) {
        auto entry = scan_ini_file(ini_path);
        if (entry && std::none_of(found.begin(), found.end(),
                                  [&entry](const TTranslationAvailable& other) { return other.lang == entry->lang; })) {
            found.push_back(std::move(*entry));
        }
    }
    return merge_availables(std::move(found));
}

std::optional<TTranslationAvailable> TTranslationParser::scan_ini_file(const std::string& ini_path) const {
    const TIniSections ini = read_legacy_ini(ini_path);
    const auto value = [&ini](std::string_view section, std::string_view key) {
        return std::string(trim(ini_value(ini, section, key)));
    };
    const int lcid = parse_integer<int>(value("Locale", "lang_code")).value_or(0);
    const auto international = iso639_core::get_international();
    ILocaleRef locale;
    if (lcid < 1 || !international || !international->find_lcid(lcid, locale, false) || !locale) {
        return std::nullopt;
    }
    // The file's own counts, bounded: what it really holds shows once it is loaded.
    const auto count = [&value](std::string_view key) {
        return std::clamp<std::int64_t>(parse_integer<std::int64_t>(value("Global", key)).value_or(0), 0, 1'000'000);
    };
    return TTranslationAvailable{
        .source = ETranslationSource::txsrc_local_file,
        .lang = locale,
        .path = ini_path,
        .channel = "local",
        .timestamp =
            parse_invariant_date_time(value("Locale", "translation_date")).value_or(file_creation_time(ini_path)),
        .tx_count = static_cast<std::int32_t>(count("Tin_code_string_count") + count("Tin_comp_string_count")),
        .or_count = FNakedProvider ? FNakedProvider->original_count() : 0};
}

std::int32_t TTranslationParser::count_translated_lines(const JsonView& data) const {
    std::int32_t count = 0;
    for (const JsonValue& element : data["tx"].array()) {
        const JsonView item(element);
        const TOriginalItemRef original = FNakedProvider->ByID(item["otid"].text());
        if (!original) {
            continue;
        }
        std::int32_t lines = original->string_count();
        if (item["trad"].is_array()) {
            lines = std::min(lines, static_cast<std::int32_t>(item["trad"].array().size()));
        }
        count += lines;
    }
    return count;
}

std::optional<TTranslationAvailable> TTranslationParser::scan_meta_file(const std::string& folder,
                                                                        const std::string& meta_path) {
    const auto content = read_file(meta_path);
    auto meta = content ? parse_json_object(*content) : std::nullopt;
    if (!meta) {
        return std::nullopt;
    }
    const JsonView js(*meta);
    const std::string code = js["locale"].text();
    if (!is_safe_name_part(code)) {
        return std::nullopt;
    }
    const std::string data_path = path_combine(folder, soft_name() + "_" + code + "_data.json");
    const ILocaleRef locale = find_locale(code);
    if (!locale || !file_exists(data_path)) {
        return std::nullopt;
    }
    bool modified = false;
    TTranslationAvailable entry{.source = ETranslationSource::txsrc_local_file,
                                .lang = locale,
                                .path = data_path,
                                .channel = "local",
                                .flag_svg = js["flag_svg"].text()};
    if (entry.flag_svg.empty()) {
        IFlagImage flag;
        get_flag_dictionary()->find_flag(*locale, flag, true, true);
        if (flag && flag->load_from_cache()) {
            entry.flag_svg = flag->svg_source();
            (*meta)["flag_svg"] = entry.flag_svg;
            modified = true;
        }
    }
    entry.timestamp = js["date"].number();
    if (entry.timestamp == 0 && js["revn"].integer() != 0) {
        entry.timestamp = utc_to_local(unix_to_date_time(static_cast<double>(js["revn"].integer())));
    }
    if (entry.timestamp == 0) {
        entry.timestamp = file_creation_time(meta_path);
    }
    if (entry.timestamp != 0 && js["date"].number() == 0) {
        (*meta)["date"] = entry.timestamp;
        modified = true;
    }
    entry.or_count = js["or_count"].int32();
    if (entry.or_count == 0) {
        entry.or_count = FNakedProvider->original_count();
        if (entry.or_count > 0) {
            (*meta)["or_count"] = entry.or_count;
            modified = true;
        }
    }
    entry.tx_count = js["tx_count"].int32();
    if (entry.tx_count == 0) {
        const auto data_content = read_file(data_path);
        const auto data = data_content ? parse_json_object(*data_content) : std::nullopt;
        if (data && JsonView(*data)["tx"].is_array()) {
            entry.tx_count = count_translated_lines(JsonView(*data));
            (*meta)["tx_count"] = entry.tx_count;
            modified = true;
        }
    }
    if (modified) {
        // The next scan reads these instead of the data file; a file that cannot be replaced stays as it was.
        const std::string text = write_json(*meta, {.ascii = true});
        static_cast<void>(replace_file(meta_path, bytes_of(text), 0644));
    }
    return entry;
}

bool TTranslationParser::start_list_op(ETranslationSource operation, std::string_view channel) {
    {
        const std::unique_lock lock(FMrew);
        if (Fstate == ETranslationParserState::tps_working) {
            return false;
        }
        Foperation = operation;
        Fstate = ETranslationParserState::tps_working;
    }
    if (Flister.joinable()) {
        Flister.join();
    }
    Flister = std::jthread([this, operation, wanted = std::string(channel)] {
        std::int32_t count = -1;
        try {
            count = operation == ETranslationSource::txsrc_local_file ? scan_local_folder()
                    : operation == ETranslationSource::txsrc_online   ? request_online_list(wanted)
                                                                      : read_resource_list();
        } catch (const std::exception&) {
            count = -1;
        }
        {
            const std::unique_lock lock(FMrew);
            Fstate = count > 0    ? ETranslationParserState::tps_success_changed
                     : count == 0 ? ETranslationParserState::tps_success_nochange
                                  : ETranslationParserState::tps_error;
        }
        for (const auto& client : clients()) {
            client->parser_state_changed(*this);
        }
    });
    return true;
}

std::int32_t TTranslationParser::request_online_list(const std::string& channel) {
    std::string address;
    {
        const std::shared_lock lock(FMrew);
        address = Fupdate_url;
    }
    if (address.empty()) {
        return 0;
    }
    const auto answer = ask_service(
        address, ca_file(), {{"soft", soft_name()}, {"chan", channel.empty() ? "public" : channel}, {"op", "list"}});
    if (!answer) {
        return -1;
    }
    return parse_list_answer(*answer, ETranslationSource::txsrc_online);
}

std::int32_t TTranslationParser::read_resource_list() {
    std::string prefix;
    {
        const std::shared_lock lock(FMrew);
        prefix = Fresource_name;
    }
    if (prefix.empty()) {
        return 0;
    }
    const auto content = find_translation_resource(prefix + "_list");
    const auto answer = content ? parse_json_object(*content) : std::nullopt;
    return answer ? parse_list_answer(*answer, ETranslationSource::txsrc_resource) : -1;
}

std::int32_t TTranslationParser::parse_list_answer(const JsonObject& answer, ETranslationSource source) {
    // The answer's "soft" is not taken: files are named by the program's own software name.
    const std::vector<TTranslationAvailable> listed = availables();
    std::vector<TTranslationAvailable> incoming;
    for (const JsonValue& element : JsonView(answer)["list"].array()) {
        const JsonView js(element);
        TDateTime when = unix_to_date_time(static_cast<double>(js["revn"].integer()));
        if (when < 26000) {
            when = unix_to_date_time(static_cast<double>(js["filetime"].integer()));
        }
        const ILocaleRef locale = find_locale(js["locale"].text());
        if (!locale) {
            continue;
        }
        TTranslationAvailable entry{.source = source,
                                    .lang = locale,
                                    .path = js["url"].text(),
                                    .channel = js["channel"].text(),
                                    .fname = js["fname"].text(),
                                    .flag_svg = js["flag_svg"].text(),
                                    .timestamp = when,
                                    .tx_count = js["tx_count"].int32(),
                                    .or_count = js["or_count"].int32()};
        const bool is_public = entry.channel.empty() || entry.channel == "public";
        const bool copy_as_recent = std::any_of(listed.begin(), listed.end(), [&entry](const auto& present) {
            return present.lang == entry.lang && (present.channel == "local" || present.channel == "public") &&
                   present.timestamp >= entry.timestamp - 1.0 / milliseconds_per_day;
        });
        if (is_public && copy_as_recent) {
            continue;  // the local copy is as recent as the public translation
        }
        incoming.push_back(std::move(entry));
    }
    return merge_availables(std::move(incoming));
}

std::int32_t TTranslationParser::download(TTranslationAvailable& entry) {
    std::string base;
    {
        const std::shared_lock lock(FMrew);
        base = Fupdate_url;
    }
    if (entry.path.empty() || base.empty() || !entry.lang) {
        return 0;
    }
    const std::string address = service_address(base, entry.path);
    if (address.empty()) {
        return -1;
    }
    const auto answer = ask_service(address, ca_file(),
                                    {{"soft", soft_name()},
                                     {"lang", entry.lang->language_code()},
                                     {"fname", entry.fname},
                                     {"chan", entry.channel},
                                     {"merge_public", "1"},
                                     {"op", "download"}});
    if (!answer || !JsonView(*answer)["success"].boolean()) {
        return -1;
    }
    const JsonView content = JsonView(*answer)[JsonView(*answer)["lang"].text()];
    if (!content.is_object()) {
        return -1;
    }
    auto tx = TTranslation::Create(FNakedProvider, entry.lang, ETranslationSource::txsrc_online);
    give_services(*tx);
    const ETranslationState state = tx->load_json(content.object());
    if (state == ETranslationState::txs_empty) {
        return -1;
    }
    // Files are named by the program's software name and the catalogue's code, whatever the service says.
    tx->set_soft_name(soft_name());
    tx->set_channel(entry.channel);
    entry.tx = tx;
    entry.loaded = true;
    tx->raise_available_count(entry.tx_count);
    entry.tx_count = tx->stats().available_count;
    entry.or_count = tx->stats().original_count;
    entry.timestamp = tx->translation_date() + 1.0 / seconds_per_day;
    if (!local_path().empty() && entry.is_public()) {
        if (FNakedProvider->lookup_folder().empty()) {
            FNakedProvider->set_lookup_folder(local_path());
        }
        tx->SaveToDirectory();
        return 2;
    }
    return state == ETranslationState::txs_loaded ? 1 : 0;
}

std::int32_t TTranslationParser::load_resource(TTranslationAvailable& entry) {
    const auto meta_text = find_translation_resource(entry.path + "_meta");
    const auto data_text = find_translation_resource(entry.path + "_data");
    const auto meta = meta_text ? parse_json_object(*meta_text) : std::nullopt;
    if (!meta || !data_text) {
        return -1;
    }
    FNakedProvider->clear_active_translation();
    auto tx = TTranslation::Create(FNakedProvider, nullptr, ETranslationSource::txsrc_resource);
    give_services(*tx);
    ETranslationState state = tx->load_json(*meta);
    if (state == ETranslationState::txs_meta) {
        const auto data = parse_json_object(*data_text);
        if (data && tx->load_json(*data) == ETranslationState::txs_loaded) {
            state = ETranslationState::txs_loaded;
        }
    }
    return take_loaded(entry, tx, state);
}

std::int32_t TTranslationParser::load_translation(TTranslationAvailable& entry) {
    if (entry.source == ETranslationSource::txsrc_online) {
        return download(entry);
    }
    if (entry.source == ETranslationSource::txsrc_resource) {
        return load_resource(entry);
    }
    if (entry.source != ETranslationSource::txsrc_local_file || !file_exists(entry.path)) {
        return -1;
    }
    auto tx = TTranslation::Create(FNakedProvider, nullptr, ETranslationSource::txsrc_local_file);
    give_services(*tx);
    ETranslationState state = ETranslationState::txs_empty;
    if (ends_with_nocase(entry.path, ".ini")) {
        state = tx->load_ini(entry.path, soft_name());
    } else {
        // Only the file name's "_data." names the meta file, never a folder's.
        const std::size_t slash = entry.path.find_last_of('/') + 1;
        std::string meta_path = entry.path;
        const std::size_t data = meta_path.find("_data.", slash);
        if (data == std::string::npos) {
            return -1;
        }
        meta_path.replace(data, 6, "_meta.");
        state = tx->load_file(meta_path);
        if (state == ETranslationState::txs_meta && tx->load_file(entry.path) == ETranslationState::txs_loaded) {
            state = ETranslationState::txs_loaded;
        }
        // A later save names its files by the program's software name, whatever "sname" the meta file holds.
        tx->set_soft_name(soft_name());
    }
    return take_loaded(entry, tx, state);
}

void TTranslationParser::store_available(const TTranslationAvailable& entry) {
    const auto fits = [&entry](const TTranslationAvailable& listed) {
        return listed.source == entry.source && listed.lang == entry.lang && listed.path == entry.path;
    };
    const auto found = std::find_if(Favailables.begin(), Favailables.end(), fits);
    if (found != Favailables.end()) {
        const std::int32_t index = found->index;
        *found = entry;
        found->index = index;
    } else {
        Favailables.push_back(entry);
        Favailables.back().index = static_cast<std::int32_t>(Favailables.size() - 1);
    }
}

bool TTranslationParser::start_load_op(const TTranslationAvailable& entry) {
    {
        const std::unique_lock lock(FMrew);
        if (Fload_state == ETranslationParserState::tps_working) {
            return false;
        }
        Fload_state = ETranslationParserState::tps_working;
    }
    if (Floader.joinable()) {
        Floader.join();
    }
    Floader = std::jthread([this, wanted = entry] {
        TTranslationAvailable entry = wanted;
        std::int32_t result = -1;
        try {
            result = load_translation(entry);
        } catch (const std::exception&) {
            result = -1;
        }
        TTranslationRef loaded;
        {
            const std::unique_lock lock(FMrew);
            Fload_state = result > 0    ? ETranslationParserState::tps_success_loaded
                          : result == 0 ? ETranslationParserState::tps_success_nochange
                                        : ETranslationParserState::tps_error;
            if (result > 0) {
                loaded = std::dynamic_pointer_cast<TTranslation>(entry.tx);
                Fcurrent = loaded;
                store_available(entry);
                if (result == 2) {
                    // The stored copy is offered as a local translation too.
                    TTranslationAvailable copy = entry;
                    copy.source = ETranslationSource::txsrc_local_file;
                    copy.channel = "local";
                    copy.path = loaded->data_file_path();
                    store_available(copy);
                }
            }
        }
        for (const auto& client : clients()) {
            client->parser_state_changed(*this);
            client->translation_loaded(*this, loaded);
        }
    });
    return true;
}

bool TTranslationParser::start_load_op(std::int32_t index) {
    TTranslationAvailable entry;
    {
        const std::shared_lock lock(FMrew);
        if (index < 0 || static_cast<std::size_t>(index) >= Favailables.size()) {
            return false;
        }
        entry = Favailables[static_cast<std::size_t>(index)];
    }
    return start_load_op(entry);
}

void TTranslationParser::wait() {
    if (Flister.joinable()) {
        Flister.join();
    }
    if (Floader.joinable()) {
        Floader.join();
    }
}

bool TTranslationParser::best_available(const ILocaleRef& locale, TTranslationAvailable& found) const {
    const std::shared_lock lock(FMrew);
    found = {};
    double best = 0;
    bool any = false;
    for (const TTranslationAvailable& entry : Favailables) {
        if (entry.lang == locale && entry.completion() > best) {
            best = entry.completion();
            found = entry;
            any = true;
        }
    }
    return any;
}

bool TTranslationParser::is_available(const ILocaleRef& locale, TTranslationAvailable& found) const {
    const std::shared_lock lock(FMrew);
    found = {};
    bool any = false;
    for (const TTranslationAvailable& entry : Favailables) {
        if (entry.lang == locale && (!any || entry.timestamp >= found.timestamp)) {
            found = entry;
            any = true;
        }
    }
    return any;
}

bool TTranslationParser::is_available(std::string_view lang_id, TTranslationAvailable& found, bool prepare_online) {
    found = {};
    const std::size_t bar = lang_id.find('|');
    if (bar == std::string_view::npos || bar == 0) {
        const ILocaleRef locale = find_locale(std::string(trim(lang_id)));
        return locale && is_available(locale, found);
    }
    const ILocaleRef locale = find_locale(std::string(trim(lang_id.substr(0, bar))));
    const std::string_view channel = lang_id.substr(bar + 1);
    {
        const std::shared_lock lock(FMrew);
        for (const TTranslationAvailable& entry : Favailables) {
            if (entry.get_key() == lang_id) {
                found = entry;
                return true;
            }
        }
    }
    if (!locale) {
        return false;
    }
    // The public translation is kept as a local copy: offline, that copy stands for it.
    if (channel == "public" || channel.empty()) {
        const std::shared_lock lock(FMrew);
        for (const TTranslationAvailable& entry : Favailables) {
            if (entry.lang == locale && entry.source == ETranslationSource::txsrc_local_file) {
                found = entry;
                return true;
            }
        }
    }
    const std::unique_lock lock(FMrew);
    if (!prepare_online || Fupdate_url.empty()) {
        return false;
    }
    TTranslationAvailable entry{.index = static_cast<std::int32_t>(Favailables.size()),
                                .source = ETranslationSource::txsrc_online,
                                .lang = locale,
                                .path = Fupdate_url,
                                .channel = std::string(channel)};
    Favailables.push_back(entry);
    found = entry;
    return true;
}

bool TTranslationParser::get_local_available(std::vector<TTranslationAvailable>& list) const {
    const std::shared_lock lock(FMrew);
    list.clear();
    for (const TTranslationAvailable& entry : Favailables) {
        if (entry.source != ETranslationSource::txsrc_online) {
            list.push_back(entry);
        }
    }
    return !list.empty();
}

bool TTranslationParser::is_available(std::int32_t index, TTranslationAvailable& found) const {
    if (index < 0) {
        const auto international = iso639_core::get_international();
        const ILocaleRef locale = international ? international->user_default() : nullptr;
        return locale ? best_available(locale, found) : (found = {}, false);
    }
    const std::shared_lock lock(FMrew);
    if (static_cast<std::size_t>(index) >= Favailables.size()) {
        found = {};
        return false;
    }
    found = Favailables[static_cast<std::size_t>(index)];
    return true;
}

bool TTranslationParser::is_available(ETranslationSource source, const ILocaleRef& locale, std::string_view channel,
                                      TTranslationAvailable& found) const {
    const std::shared_lock lock(FMrew);
    found = {};
    bool any = false;
    for (const TTranslationAvailable& entry : Favailables) {
        if (entry.source == source && entry.lang == locale && (channel.empty() || entry.channel == channel) &&
            (!any || entry.timestamp >= found.timestamp)) {
            found = entry;
            any = true;
        }
    }
    return any;
}

bool TTranslationParser::get_online_available(std::vector<TTranslationAvailable>& list) const {
    const std::shared_lock lock(FMrew);
    list.clear();
    for (const TTranslationAvailable& entry : Favailables) {
        if (entry.source == ETranslationSource::txsrc_online) {
            list.push_back(entry);
        }
    }
    return !list.empty();
}

std::int32_t TTranslationParser::convert_old_translation(std::string_view ini_prefix, std::string_view ini_path,
                                                         bool delete_ini) {
    const std::string configured = local_path();
    if (configured.empty() || ini_prefix.empty()) {
        return 0;
    }
    const std::string folder = expand_path_variables(configured);
    if (!directory_exists(folder) && !force_directories(folder)) {
        return 0;
    }
    const std::string source_folder = ini_path.empty() ? folder : expand_path_variables(ini_path);
    std::vector<std::string> files;
    find_files(files, source_folder, std::string(ini_prefix) + "*.ini", false);
    std::sort(files.begin(), files.end());
    std::int32_t converted = 0;
    for (const std::string& file : files) {
        bool saved = false;
        try {
            auto tx = TTranslation::Create(FNakedProvider, nullptr, ETranslationSource::txsrc_local_file);
            give_services(*tx);
            FNakedProvider->clear_active_translation();
            if (tx->load_ini(file, soft_name()) == ETranslationState::txs_loaded) {
                tx->set_soft_name(soft_name());
                tx->SaveDataFile(folder, false);
                tx->SaveMetaFile(folder);
                saved = true;
            }
        } catch (const std::exception&) {
            saved = false;  // a file that does not convert stays where it is
        }
        if (saved) {
            ++converted;
            if (delete_ini) {
                static_cast<void>(delete_file_retry(file, 200));
            }
        }
    }
    return converted;
}

bool TTranslationParser::mark_applied(const ITranslationRef& translation) {
    const std::unique_lock lock(FMrew);
    for (TTranslationAvailable& entry : Favailables) {
        entry.loaded = entry.tx != nullptr && entry.tx == translation;
        if (!entry.loaded) {
            entry.tx.reset();
        }
    }
    return !Favailables.empty();
}

bool TTranslationParser::update_lang_flag(std::string_view id, std::string_view svg) {
    const std::unique_lock lock(FMrew);
    bool any = false;
    for (TTranslationAvailable& entry : Favailables) {
        if (entry.lang && entry.lang->lang_flag_id() == id) {
            entry.flag_svg = svg;
            any = true;
        }
    }
    return any;
}

}  // namespace zorv
