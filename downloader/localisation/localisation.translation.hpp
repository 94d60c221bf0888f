#pragma once

// One translation of the user interface into one locale: its metadata, its translated items, the meta and data files
// that store it, and the operation that applies it to every live object.
//
// A translation loads into a table of its own, by original id, on whatever thread loads it; nothing that others see
// changes then. `Apply`, on the engine's thread, hangs its items on the originals and publishes an immutable map from
// original text to translated text. That map is all that the translator operations read, so any thread may
// translate while another translation loads or applies.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/base/core_interfaces.hpp"
#include "core/base/utils.published.hpp"
#include "downloader/localisation/localisation.provider.hpp"

namespace zorv {

/// A database of known translations, asked for items that have none.
class ILocaliserDBInterface {
public:
    virtual ~ILocaliserDBInterface() = default;
    /// The translation of `text` into `locale`, and a quality number.
    virtual bool lookup_translation(std::string_view text, const ILocaleRef& locale, ETranslationFlags flags,
                                    std::string& translation, std::int32_t& number) = 0;
};

using TTranslationUpdatedCB = std::function<void(const TlocalisedItemRef& item, bool updated)>;

class TTranslation final : public ITranslation,
                           public ITranslationInternal,
                           public ITranslator,
                           public std::enable_shared_from_this<TTranslation> {
public:
    TTranslation(std::weak_ptr<TNakedOriginalProvider> provider, ILocaleRef locale, ETranslationSource source);
    [[nodiscard]] static std::shared_ptr<TTranslation> Create(std::weak_ptr<TNakedOriginalProvider> provider,
                                                              ILocaleRef locale, ETranslationSource source) {
        return std::make_shared<TTranslation>(std::move(provider), std::move(locale), source);
    }
    /// A translation without provider that reads `file_name` for its metadata; null unless that succeeds.
    [[nodiscard]] static std::shared_ptr<TTranslation> ParseFile(std::string_view file_name);

    // ITranslation
    [[nodiscard]] ILocaleRef locale() const override { return Flocale; }
    [[nodiscard]] std::string soft_name() const override { return Fsoft_name; }
    [[nodiscard]] std::string channel() const override { return Fchannel; }
    [[nodiscard]] std::int64_t revision() const override { return Frevision; }
    [[nodiscard]] ETranslationSource source() const override { return Fsource; }

    // ITranslator: they read the map that `Apply` published.
    [[nodiscard]] std::string local_path() const override;
    [[nodiscard]] ILocaleRef software_locale() const override { return Flocale; }
    bool have_translation(std::string& src) const override;
    bool have_formated_translation(std::string& src, FormatArgs params) const override;

    // ITranslationInternal
    [[nodiscard]] ILocaleRef item_locale() const override { return Flocale; }
    [[nodiscard]] TOriginalItemRef FindOriginalByID(std::string_view id) const override;

    [[nodiscard]] ETranslationState state() const noexcept { return Fstate; }
    [[nodiscard]] TDateTime translation_date() const noexcept { return Ftranslation_date; }
    void set_translation_date(TDateTime value) noexcept { Ftranslation_date = value; }
    void set_revision(std::int64_t value) noexcept { Frevision = value; }
    void set_soft_name(std::string value) { Fsoft_name = std::move(value); }
    void set_channel(std::string value) { Fchannel = std::move(value); }
    [[nodiscard]] bool is_public() const { return Fchannel.empty() || Fchannel == "public"; }
    [[nodiscard]] const std::string& line_break() const noexcept { return Fline_break; }
    void set_line_break(std::string value) { Fline_break = std::move(value); }
    [[nodiscard]] const std::map<std::string, std::string>& informations() const noexcept { return Finformations; }
    [[nodiscard]] std::string getmeta_info(std::string_view name) const;
    void setmeta_info(std::string_view name, std::string value);
    [[nodiscard]] std::string translator_name() const { return getmeta_info("translator_name"); }
    [[nodiscard]] std::string getdata_string(EInternationalData index) const;
    [[nodiscard]] const TTranslationStats& stats() const noexcept { return FStats; }
    /// Takes a list's count of translated texts when it is larger than the one counted here. Before the translation
    /// is shared.
    void raise_available_count(std::int32_t count) noexcept {
        FStats.available_count = std::max(FStats.available_count, count);
    }
    [[nodiscard]] const std::string& meta_file_path() const noexcept { return Fmeta_file_path; }
    [[nodiscard]] const std::string& data_file_path() const noexcept { return Fdata_file_path; }
    [[nodiscard]] const std::string& flag_svg() const noexcept { return FFlag_svg; }
    void SetOriginalsProvider(std::weak_ptr<TNakedOriginalProvider> provider) {
        FOriginalsProvider = std::move(provider);
    }

    /// "<soft name>_<code>_meta.json" and "..._data.json".
    [[nodiscard]] std::string meta_file_name() const;
    [[nodiscard]] std::string data_file_name() const;

    /// Empties the translation and starts one for `locale`, with an empty item for every original.
    void Init(const ILocaleRef& locale, std::string_view soft_name);
    void clear();
    /// Forgets the loaded items.
    void clear_data();
    /// The item of an original; null when this translation has none.
    [[nodiscard]] TlocalisedItemRef item_of(const TOriginalItem& original) const;
    /// The item of an original, made when missing.
    [[nodiscard]] TlocalisedItemRef translation_for(const TOriginalItemRef& original) override;
    /// By text first, then by id.
    [[nodiscard]] TOriginalItemRef FindOriginal(std::string_view text_or_id) const;
    [[nodiscard]] TOriginalItemRef FindOriginalByText(std::string_view text) const override;
    [[nodiscard]] TOriginalItemRef FindOriginalByComponentPath(std::string_view path) const override;

    /// Reads a meta or data file; raises "file "..." is not json formatted".
    ETranslationState load_file(std::string_view file_name);
    ETranslationState load_json(const JsonObject& src);
    /// Reads a legacy INI translation; answers loaded when an item loaded, the state itself stays.
    ETranslationState load_ini(std::string_view file_name, std::string_view software_name);
    /// The address of the translation editor's retrieval; empty (the default) makes no request.
    [[nodiscard]] const std::string& editor_url() const noexcept { return Feditor_url; }
    void set_editor_url(std::string url) { Feditor_url = std::move(url); }
    /// Trust anchors beside the system's for the editor, a PEM file; empty for none.
    void set_ca_file(std::string path) { Fca_file = std::move(path); }
    /// A translator's work from the translation editor, asked for the channel and locale; nothing without an editor
    /// address, a channel or a locale, or when the request fails.
    [[nodiscard]] std::optional<JsonObject> get_online_json() const;
    /// Replaces the items with a translator's work from the editor. An empty translation takes the locale, software
    /// name and channel given. False, changing nothing, when no answer comes; raises when the answer names another
    /// language or program.
    bool load_online(const ILocaleRef& loc, std::string_view soft_name, std::string_view channel);
    /// The item of the original known by that text or id (made when missing); false for an unknown one.
    bool FindTranslation(std::string_view text_or_id, TlocalisedItemRef& tx);
    /// Loads what the state still lacks; true when the items are there. `force_reload` fetches a translator's work
    /// again from the editor, or reads a public translation's data file again; a failed fetch keeps the items.
    bool load_data(bool force_reload);
    /// Replaces the translation with the file at `path`, unless `new_revision` is older than the current one. The
    /// revision changes only when the file loaded.
    bool LoadFromFile(std::string_view path, std::int64_t new_revision);

    [[nodiscard]] JsonObject build_meta() const;
    [[nodiscard]] JsonObject build_data(bool embed_meta, bool embed_originals) const;
    /// Each file is replaced in one step; raises with the reason when it cannot be written.
    void SaveMetaFile(std::string_view directory);
    void SaveDataFile(std::string_view directory, bool embed_meta);
    /// Data first, then meta; the folder written to.
    std::string SaveToDirectory();
    [[nodiscard]] std::string TargetDirectory() const;
    [[nodiscard]] bool CheckPublicTranslationPresenceInLocal() const;

    /// Installs this translation: listeners are told, its items go onto the originals and into the live objects,
    /// and it becomes the process translator.
    void Apply();
    void Start_Apply();
    std::int32_t UpdateFromDB(ILocaliserDBInterface* db, const TTranslationUpdatedCB& cb);

private:
    using TextMap = std::unordered_map<std::string, std::string>;

    [[nodiscard]] std::shared_ptr<TNakedOriginalProvider> provider() const { return FOriginalsProvider.lock(); }
    [[nodiscard]] std::string target_folder(std::string_view directory) const;
    ETranslationState load_items(const JsonArray& items);
    void publish_text_map();
    void read_infos(const JsonView& infos);

    std::weak_ptr<TNakedOriginalProvider> FOriginalsProvider;
    std::map<std::string, std::string> Finformations;
    TDateTime Ftranslation_date = 0;
    std::int64_t Frevision = 0;
    ILocaleRef Flocale;
    ETranslationSource Fsource;
    std::string Fchannel;
    std::int32_t Flcid = 0;
    std::string Fline_break = "\n";
    std::string Fmeta_file_path;
    std::string Fdata_file_path;
    std::string Fsoft_name;
    TTranslationStats FStats;
    ETranslationState Fstate = ETranslationState::txs_empty;
    std::string FFlag_svg;
    std::string Feditor_url;
    std::string Fca_file;
    std::unordered_map<std::string, TlocalisedItemRef> Fitems;  ///< by original id
    /// Read by every thread that translates, without a lock; each Apply publishes a new table.
    TPublished<const TextMap> Ftexts;
};
using TTranslationRef = std::shared_ptr<TTranslation>;

/// Letters, digits, "-" and "_" only: what may become part of a file name.
[[nodiscard]] bool is_safe_name_part(std::string_view text);

}  // namespace zorv
