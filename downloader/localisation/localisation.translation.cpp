#include "downloader/localisation/localisation.translation.hpp"

#include <algorithm>

#include "core/base/exception.hpp"
#include "core/base/format.hpp"
#include "core/base/strings.hpp"
#include "core/locale/iso639_core.catalogue.hpp"
#include "core/net/network.JSONrequest.hpp"
#include "core/path/path.utils.attributes.hpp"
#include "core/path/path.utils.information.hpp"
#include "core/path/path.utils.known_folders.hpp"
#include "core/path/path.utils.texts.hpp"
#include "core/platform/os_error.hpp"
#include "core/platform/whole_file.hpp"
#include "core/text/utils.text.hpp"

namespace zorv {

namespace {

ILocaleRef locale_from_text(std::string_view text) {
    const auto international = iso639_core::get_international();
    ILocaleRef locale;
    if (!international || text.empty() || !is_safe_name_part(text)) {
        return nullptr;
    }
    if (international->find_lang(text, locale)) {
        return locale;
    }
    if (const std::size_t underscore = text.find('_'); underscore != std::string_view::npos) {
        if (international->find(text.substr(0, underscore), locale,
                                EIntlSearchCriterias{EIntlSearchCriteria::sc_lang_code})) {
            return locale;
        }
    }
    return nullptr;
}

std::string file_name_of(std::string_view path) {
    const std::size_t slash = path.find_last_of("/\\");
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

constexpr std::uint32_t editor_timeout_ms = 15'000;

void write_json_file(const std::string& path, const JsonObject& js) {
    const std::string text = write_json(js, {.ascii = true});
    const OsError error = replace_file(path, bytes_of(text), 0644);
    if (error != os_error::success) {
        throw EWriteError(format_text("Unable to write \"%s\": %s", path, os_error_message(error)));
    }
}

}  // namespace

bool is_safe_name_part(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return is_ascii_letter(c) || is_ascii_digit(c) || c == '-' || c == '_'; });
}

TTranslation::TTranslation(std::weak_ptr<TNakedOriginalProvider> provider, ILocaleRef locale, ETranslationSource source)
    : FOriginalsProvider(std::move(provider)), Flocale(std::move(locale)), Fsource(source) {}

std::shared_ptr<TTranslation> TTranslation::ParseFile(std::string_view file_name) {
    auto tx = Create({}, nullptr, ETranslationSource::txsrc_local_file);
    try {
        const ETranslationState state = tx->load_file(file_name);
        return state == ETranslationState::txs_empty ? nullptr : tx;
    } catch (const Exception&) {
        return nullptr;
    }
}

std::string TTranslation::local_path() const {
    const auto originals = provider();
    return originals ? originals->lookup_folder() : std::string();
}

bool TTranslation::have_translation(std::string& src) const {
    const TextMap* texts = Ftexts.get();
    if (!texts) {
        return false;
    }
    const auto found = texts->find(src);
    if (found == texts->end()) {
        return false;
    }
    src = found->second;
    return true;
}

bool TTranslation::have_formated_translation(std::string& src, FormatArgs params) const {
    std::string text = src;
    if (have_translation(text)) {
        try {
            src = vformat_text(text, params);
            return true;
        } catch (const Exception&) {
            // A translated format that does not fit its arguments: the original format is shown instead.
        }
    }
    src = format_safe(src, params);
    return false;
}

TOriginalItemRef TTranslation::FindOriginalByID(std::string_view id) const {
    const auto originals = provider();
    return originals ? originals->ByID(id) : nullptr;
}

TOriginalItemRef TTranslation::FindOriginalByText(std::string_view text) const {
    const auto originals = provider();
    return originals ? originals->ByString(text) : nullptr;
}

TOriginalItemRef TTranslation::FindOriginalByComponentPath(std::string_view path) const {
    const auto originals = provider();
    return originals ? originals->ByComponentReference(path) : nullptr;
}

TOriginalItemRef TTranslation::FindOriginal(std::string_view text_or_id) const {
    if (text_or_id.empty()) {
        return nullptr;
    }
    TOriginalItemRef found = FindOriginalByText(text_or_id);
    return found ? found : FindOriginalByID(text_or_id);
}

std::string TTranslation::getmeta_info(std::string_view name) const {
    const auto found = Finformations.find(std::string(name));
    return found == Finformations.end() ? std::string() : found->second;
}

void TTranslation::setmeta_info(std::string_view name, std::string value) {
    Finformations[std::string(name)] = std::move(value);
}

std::string TTranslation::getdata_string(EInternationalData index) const {
    return Flocale ? Flocale->data_string(index) : std::string();
}

std::string TTranslation::meta_file_name() const {
    const std::string code = Flocale ? Flocale->language_code() : format_text("%.4X", Flcid);
    return Fsoft_name + "_" + code + "_meta.json";
}

std::string TTranslation::data_file_name() const {
    const std::string code = Flocale ? Flocale->language_code() : std::string();
    return Fsoft_name + "_" + code + "_data.json";
}

void TTranslation::Init(const ILocaleRef& locale, std::string_view soft_name) {
    clear();
    Fsoft_name = soft_name;
    Flocale = locale;
    if (const auto originals = provider()) {
        for (const TOriginalItemRef& original : originals->original_items()) {
            Fitems[original->id()] = TlocalisedItem::Create(weak_from_this(), original);
        }
    }
    Ftranslation_date = 0;
    Frevision = 0;
}

void TTranslation::clear() {
    clear_data();
    Finformations.clear();
    Ftranslation_date = 0;
    Frevision = 0;
    FStats = {};
    Flocale.reset();
    Fmeta_file_path.clear();
    Fdata_file_path.clear();
    Fsoft_name.clear();
    Fline_break = "\n";
    Fstate = ETranslationState::txs_empty;
}

void TTranslation::clear_data() {
    Fitems.clear();
}

TlocalisedItemRef TTranslation::item_of(const TOriginalItem& original) const {
    const auto found = Fitems.find(original.id());
    return found == Fitems.end() ? nullptr : found->second;
}

TlocalisedItemRef TTranslation::translation_for(const TOriginalItemRef& original) {
    TlocalisedItemRef& item = Fitems[original->id()];
    if (!item) {
        item = TlocalisedItem::Create(weak_from_this(), original);
    }
    return item;
}

void TTranslation::read_infos(const JsonView& infos) {
    const JsonArray& pairs = infos.array();
    for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
        std::string name = JsonView(pairs[i]).text();
        std::string value = JsonView(pairs[i + 1]).text();
        if (!name.empty() && !value.empty()) {
            Finformations[std::move(name)] = std::move(value);
        }
    }
}

ETranslationState TTranslation::load_items(const JsonArray& items) {
    ETranslationState result = ETranslationState::txs_meta;
    for (const JsonValue& element : items) {
        auto item = TlocalisedItem::Create(weak_from_this(), nullptr);
        const std::int32_t usable = item->load_json(&element);
        const TOriginalItemRef original = item->original();
        if (usable < 1 || !original) {
            ++FStats.orphan_translation;
            continue;
        }
        Fitems[original->id()] = std::move(item);
        FStats.available_count += usable;
        result = ETranslationState::txs_loaded;
    }
    return result;
}

ETranslationState TTranslation::load_json(const JsonObject& src) {
    const JsonView js(src);
    ETranslationState result = Fstate;
    if (Fstate == ETranslationState::txs_empty) {
        if (!Flocale) {
            Flocale = locale_from_text(js["locale"].text());
        }
        if (!Flocale) {
            return ETranslationState::txs_empty;
        }
        FStats = {};
        Ftranslation_date = js["date"].number();
        Frevision = js["revn"].integer();
        Fline_break = js["lb"].text();
        // The software name becomes part of file names: a translation that has one keeps it, and one that could
        // lead elsewhere is not taken.
        if (const std::string name = js["sname"].text(); Fsoft_name.empty() && !name.empty() &&
                                                         name.find_first_of("/\\") == name.npos && name != "." &&
                                                         name != "..") {
            Fsoft_name = name;
        }
        FFlag_svg = js["flag_svg"].text();
        FStats.available_count = js["tx_count"].int32();
        FStats.original_count = js["or_count"].int32();
        read_infos(js["infos"]);
        Fstate = result = ETranslationState::txs_meta;
    }
    const auto originals = provider();
    if (Fstate == ETranslationState::txs_meta && originals) {
        Fchannel = js["chan"].text();
        if (!js["public_tx"].array().empty()) {
            FStats.original_count = originals->original_count();
            FStats.available_count = 0;
            Fstate = result = load_items(js["public_tx"].array());
        }
    }
    if (originals && !js["tx"].array().empty()) {
        FStats = {};
        result = load_items(js["tx"].array());
        FStats.available_count = 0;
        const std::int32_t orphans = FStats.orphan_translation;
        FStats = {};
        FStats.orphan_translation = orphans;
        originals->build_stats(Fitems, FStats);
    }
    return result;
}

ETranslationState TTranslation::load_file(std::string_view file_name) {
    const std::string name(file_name);
    const auto content = read_file(name);
    const auto js = content ? parse_json_object(*content) : std::nullopt;
    if (!js) {
        throw Exception(format_text("file \"%s\" is not json formatted", name));
    }
    const ETranslationState result = load_json(*js);
    if (result == ETranslationState::txs_meta) {
        if (Fsoft_name.empty() && Flocale) {
            const std::string bare = file_name_of(name);
            const std::size_t suffix = 1 + Flocale->language_code().size() + std::string_view("_data.json").size();
            Fsoft_name = bare.size() > suffix ? bare.substr(0, bare.size() - suffix) : std::string();
        }
        if (Fmeta_file_path.empty()) {
            Fmeta_file_path = name;
        }
        if (Fdata_file_path.empty()) {
            Fdata_file_path = path_combine(extract_dir(Fmeta_file_path), data_file_name());
        }
    } else if (result == ETranslationState::txs_loaded) {
        Fmeta_file_path = name;
        Fdata_file_path = name;
    }
    return result;
}

std::optional<JsonObject> TTranslation::get_online_json() const {
    if (Feditor_url.empty() || Fchannel.empty() || !Flocale) {
        return std::nullopt;
    }
    const auto request = create_json_request(Feditor_url, "post");
    request->set_ca_file(Fca_file);
    request->set_utf8(true);
    request->set_ReadWriteTimeout(editor_timeout_ms);
    const auto params = request->PostParams();
    params->AddNameValue("TranslatorID", Fchannel, EValueFormat::vfmt_utf8);
    params->AddNameValue("Lang", Flocale->language_code(), EValueFormat::vfmt_utf8);
    params->AddNameValue("Softid", Fsoft_name, EValueFormat::vfmt_utf8);
    if (!request->execute()) {
        return std::nullopt;
    }
    return request->JSONObject();
}

bool TTranslation::load_online(const ILocaleRef& loc, std::string_view soft_name, std::string_view channel) {
    if (!loc) {
        return false;
    }
    if (Fstate == ETranslationState::txs_empty) {
        Flocale = loc;
        Fsoft_name = soft_name;
        Fchannel = channel;
    }
    const auto answer = get_online_json();
    if (!answer) {
        return false;  // the translation in use stays as it was
    }
    const JsonView js(*answer);
    if (const JsonView locales = js["Locales"]; locales.exists()) {
        if (const std::string got = locales["lang_code"].text(); got != Flocale->language_code()) {
            throw Exception(format_text("Translation : Language code mismatch: expected: \"%s\" got: \"%s\"",
                                        Flocale->language_code(), got));
        }
        if (const std::string got = locales["softname"].text(); got != Fsoft_name) {
            throw Exception(
                format_text("Translation : Software name mismatch: expected: \"%s\" got: \"%s\"", Fsoft_name, got));
        }
    }
    const std::string line_break = js["lb"].text();
    Fline_break = line_break.empty() ? "\n" : line_break;
    read_infos(js["infos"]);
    Fstate = ETranslationState::txs_meta;
    Ftranslation_date = now_local();
    Frevision = 0;
    FStats = {};
    const auto originals = provider();
    if (!originals) {
        return true;
    }
    Fchannel = channel.empty() ? js["chan"].text() : std::string(channel);
    // The answer loads into a table of its own, which then replaces the former items.
    std::unordered_map<std::string, TlocalisedItemRef> items;
    for (const JsonValue& element : js["tx"].array()) {
        auto item = TlocalisedItem::Create(weak_from_this(), nullptr);
        const std::int32_t usable = item->load_json(&element);
        const TOriginalItemRef original = item->original();
        if (usable < 1 || !original) {
            ++FStats.orphan_translation;
            item->clear();
            continue;
        }
        Frevision = std::max(Frevision, item->revision());
        ++FStats.available_count;
        items[original->id()] = std::move(item);
    }
    FStats.original_count = originals->original_count();
    Fitems = std::move(items);
    Fstate = ETranslationState::txs_loaded;
    return true;
}

bool TTranslation::FindTranslation(std::string_view text_or_id, TlocalisedItemRef& tx) {
    tx.reset();
    const TOriginalItemRef original = FindOriginal(text_or_id);
    if (!original) {
        return false;
    }
    tx = translation_for(original);
    return tx != nullptr;
}

bool TTranslation::load_data(bool force_reload) {
    switch (Fstate) {
        case ETranslationState::txs_empty:
            if (load_file(Fmeta_file_path) == ETranslationState::txs_empty) {
                return false;
            }
            return load_file(Fdata_file_path) == ETranslationState::txs_loaded;
        case ETranslationState::txs_meta:
            return load_file(Fdata_file_path) == ETranslationState::txs_loaded;
        case ETranslationState::txs_loaded:
            if (!force_reload) {
                return true;
            }
            if (!is_public()) {
                // A translator's own work lives in the editor; a failed fetch keeps the items in use.
                try {
                    return load_online(Flocale, Fsoft_name, Fchannel) && Fstate == ETranslationState::txs_loaded;
                } catch (const std::exception&) {
                    return false;
                }
            }
            clear_data();
            Fstate = ETranslationState::txs_meta;
            return load_file(Fdata_file_path) == ETranslationState::txs_loaded;
    }
    return false;
}

bool TTranslation::LoadFromFile(std::string_view path, std::int64_t new_revision) {
    if (new_revision < Frevision) {
        return false;
    }
    // A file that fails to load leaves the translation as it was.
    const auto items = Fitems;
    const auto stats = FStats;
    const auto state = Fstate;
    const auto meta_path = Fmeta_file_path;
    const auto data_path = Fdata_file_path;
    try {
        if (Fstate == ETranslationState::txs_loaded) {
            Fstate = ETranslationState::txs_meta;
        }
        const ETranslationState result = load_file(path);
        if (result != ETranslationState::txs_empty) {
            Frevision = new_revision;
            SaveMetaFile(TargetDirectory());
            return true;
        }
    } catch (const Exception&) {
    }
    Fitems = items;
    FStats = stats;
    Fstate = state;
    Fmeta_file_path = meta_path;
    Fdata_file_path = data_path;
    return false;
}

JsonObject TTranslation::build_meta() const {
    JsonObject js;
    js["zorv_type"] = "translation_meta";
    if (Ftranslation_date != 0) {
        js["date"] = Ftranslation_date;
    }
    if (Frevision != 0) {
        js["revn"] = Frevision;
    }
    if (Flocale) {
        js["locale"] = Flocale->language_code();
    }
    if (Flcid != 0) {
        js["lcid"] = Flcid;
    }
    const auto put_text = [&js](std::string_view name, const std::string& value) {
        if (!value.empty()) {
            js[name] = value;
        }
    };
    put_text("lb", Fline_break);
    put_text("dp", Fdata_file_path);
    put_text("sname", Fsoft_name);
    put_text("flag_svg", FFlag_svg);
    if (FStats.available_count != 0) {
        js["tx_count"] = FStats.available_count;
    }
    if (const auto originals = provider()) {
        js["or_count"] = originals->original_count();
    }
    if (!Finformations.empty()) {
        JsonArray infos;
        for (const auto& [name, value] : Finformations) {
            infos.emplace_back(name);
            infos.emplace_back(value);
        }
        js["infos"] = std::move(infos);
    }
    return js;
}

JsonObject TTranslation::build_data(bool embed_meta, bool embed_originals) const {
    JsonObject js = embed_meta ? build_meta() : JsonObject();
    js["zorv_type"] = "translation_data";
    JsonArray items;
    if (const auto originals = provider()) {
        for (const TOriginalItemRef& original : originals->original_items()) {
            const TlocalisedItemRef item = item_of(*original);
            if (item && item->has_translation()) {
                items.emplace_back(item->build_json(embed_originals));
            }
        }
    }
    js["tx"] = std::move(items);
    js["chan"] = Fchannel;
    return js;
}

std::string TTranslation::target_folder(std::string_view directory) const {
    std::string folder = expand_path_variables(directory.empty() ? local_path() : std::string(directory));
    if (folder.empty()) {
        return ".";
    }
    if (!force_directories(folder)) {
        throw Exception(format_text("Unable to touch directory \"%s\"", folder));
    }
    return folder;
}

void TTranslation::SaveDataFile(std::string_view directory, bool embed_meta) {
    const std::string folder = target_folder(directory);
    Fdata_file_path = path_combine(folder, data_file_name());
    write_json_file(Fdata_file_path, build_data(embed_meta, false));
}

void TTranslation::SaveMetaFile(std::string_view directory) {
    const std::string folder = target_folder(directory);
    Fdata_file_path = path_combine(folder, data_file_name());
    Fmeta_file_path = path_combine(folder, meta_file_name());
    write_json_file(Fmeta_file_path, build_meta());
}

std::string TTranslation::TargetDirectory() const {
    return expand_path_variables(local_path());
}

std::string TTranslation::SaveToDirectory() {
    std::string folder = TargetDirectory();
    // The data first: a meta file never announces data that is not there.
    SaveDataFile(folder, false);
    SaveMetaFile(folder);
    return folder;
}

bool TTranslation::CheckPublicTranslationPresenceInLocal() const {
    const std::string folder = TargetDirectory();
    return file_exists(path_combine(folder, data_file_name())) && file_exists(path_combine(folder, meta_file_name()));
}

void TTranslation::publish_text_map() {
    auto texts = std::make_shared<TextMap>();
    if (const auto originals = provider()) {
        for (const TOriginalItemRef& original : originals->original_items()) {
            const TlocalisedItemRef item = item_of(*original);
            std::string text = original->as_string();
            if (item && item->has_translation()) {
                texts->insert_or_assign(text, item->as_string());
            } else {
                texts->try_emplace(text, text);
            }
        }
    }
    Ftexts.store(std::move(texts));
}

void TTranslation::Apply() {
    const auto originals = provider();
    if (!originals) {
        return;
    }
    const auto self = shared_from_this();
    originals->DoBeforeApply(self);
    const std::vector<TOriginalItemRef> all = originals->original_items();
    for (const TOriginalItemRef& original : all) {
        original->attach_translation(item_of(*original), -1);
    }
    publish_text_map();
    set_translator(self);
    FStats = {};
    for (const TOriginalItemRef& original : all) {
        original->apply_translation(FStats);
    }
    originals->DoAfterApply(self);
}

void TTranslation::Start_Apply() {
    if (const auto originals = provider()) {
        originals->start_apply_translation(shared_from_this());
    }
}

std::int32_t TTranslation::UpdateFromDB(ILocaliserDBInterface* db, const TTranslationUpdatedCB& cb) {
    const auto originals = provider();
    if (db == nullptr || !originals) {
        return -1;
    }
    std::int32_t count = 0;
    for (const TOriginalItemRef& original : originals->original_items()) {
        const TlocalisedItemRef item = translation_for(original);
        bool updated = false;
        if (item->avail() != ETranslationAvailability::translation_available) {
            const ETranslationFlags flags = TOriginalItem::AnalyseFlags(original->as_string(), original->flags());
            std::string text;
            std::int32_t number = 0;
            if (db->lookup_translation(original->as_string(), Flocale, flags, text, number)) {
                item->set_as_string(text);
                item->set_revision(original->revision());
                updated = true;
                ++count;
            }
        }
        if (cb) {
            cb(item, updated);
        }
    }
    return count;
}

}  // namespace zorv
