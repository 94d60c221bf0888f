#pragma once

// The translation parser: knows which translations exist and loads the one the user picks. This part lists the
// translations of the local folder, keeps one list of available translations, and loads an entry on a worker
// thread of its own; clients hear of both on that thread.
//
// The list, the states and the clients are guarded by a multi-reader lock. Workers are joined when the parser goes.

#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/base/json.hpp"
#include "downloader/localisation/localisation.translation.hpp"

namespace zorv {

class TTranslationParser;

/// Translations that the program carries inside itself, as raw JSON texts by resource name: a prefix followed by
/// "_list", "_meta" or "_data". The program registers none of its own; the parser lists them when given a prefix.
void register_translation_resource(std::string name, std::string data);
[[nodiscard]] std::optional<std::string> find_translation_resource(std::string_view name);

class ITranslationParserClient {
public:
    virtual ~ITranslationParserClient() = default;
    virtual void parser_state_changed(TTranslationParser& parser) = 0;
    virtual void translation_loaded(TTranslationParser& parser, const TTranslationRef& translation) = 0;
};
using ITranslationParserClientRef = std::shared_ptr<ITranslationParserClient>;

class TTranslationParser final : public ITranslationParser, public std::enable_shared_from_this<TTranslationParser> {
public:
    TTranslationParser() = default;
    ~TTranslationParser() override;

    /// Refused while a list runs. A null provider gets one of the parser's own.
    bool init(TNakedOriginalProviderRef provider, std::string soft_name, std::string update_url, std::string local_path,
              std::string resource_name, std::string sensitive_key);

    [[nodiscard]] std::string sensitive_key() const override;
    [[nodiscard]] ITranslationRef current() const override;
    [[nodiscard]] std::string soft_name() const;
    [[nodiscard]] std::string local_path() const;
    [[nodiscard]] std::string update_url() const;
    /// The translation editor's address, given to every translation the parser makes; empty for none.
    [[nodiscard]] std::string editor_url() const;
    void set_editor_url(std::string url);
    /// Trust anchors beside the system's for the service, a PEM file; empty for none.
    [[nodiscard]] std::string ca_file() const;
    void set_ca_file(std::string path);
    [[nodiscard]] ETranslationParserState state() const;
    [[nodiscard]] ETranslationParserState load_state() const;
    /// The source of the last list started; `txsrc_resource` before the first.
    [[nodiscard]] ETranslationSource operation() const;
    [[nodiscard]] std::vector<TTranslationAvailable> availables() const;

    void register_client(const ITranslationParserClientRef& client);
    void unregister_client(const ITranslationParserClient* client);
    [[nodiscard]] TTranslationRef new_translation(const ILocaleRef& locale, ETranslationSource source);

    /// Lists one source on a worker thread; refused while a list runs. Sources without an address list nothing.
    bool start_list_op(ETranslationSource operation, std::string_view channel);
    bool start_load_op(const TTranslationAvailable& entry);
    /// Loads a copy of the listed entry; refused while a load runs or outside the list.
    bool start_load_op(std::int32_t index);
    /// Waits for the workers under way.
    void wait();

    bool best_available(const ILocaleRef& locale, TTranslationAvailable& found) const;
    /// The latest entry of the locale.
    bool is_available(const ILocaleRef& locale, TTranslationAvailable& found) const;
    /// By language code, or by entry key ("fr-FR|local"); a public key without online entry takes the local copy.
    bool is_available(std::string_view lang_id, TTranslationAvailable& found, bool prepare_online);
    /// The entry at `index`; below 0, the best entry of the catalogue's user default locale.
    bool is_available(std::int32_t index, TTranslationAvailable& found) const;
    /// The latest entry of the locale among those of `source` on `channel` (any channel when it is empty).
    bool is_available(ETranslationSource source, const ILocaleRef& locale, std::string_view channel,
                      TTranslationAvailable& found) const;
    bool get_local_available(std::vector<TTranslationAvailable>& list) const;
    bool get_online_available(std::vector<TTranslationAvailable>& list) const;
    /// Converts the INI translations of `ini_path` (the local folder when empty) named `ini_prefix`*.ini into JSON
    /// files in the local folder, on the calling thread. With `delete_ini` only the converted INI files are deleted.
    /// The number converted.
    std::int32_t convert_old_translation(std::string_view ini_prefix, std::string_view ini_path, bool delete_ini);
    bool mark_applied(const ITranslationRef& translation);
    bool update_lang_flag(std::string_view id, std::string_view svg);

    /// Merges entries keyed by locale, source and channel: the later one wins. The number added or replaced.
    std::int32_t merge_availables(std::vector<TTranslationAvailable> incoming);

private:
    std::int32_t scan_local_folder();
    /// The editor's address and the trust anchors, for a translation the parser made.
    void give_services(TTranslation& translation) const;
    /// The entry of one meta file, its computed fields written back; nothing when the file does not qualify.
    std::optional<TTranslationAvailable> scan_meta_file(const std::string& folder, const std::string& meta_path);
    /// An entry for a translation file of the program's earlier versions; nothing when it names no known locale.
    [[nodiscard]] std::optional<TTranslationAvailable> scan_ini_file(const std::string& ini_path) const;
    [[nodiscard]] std::int32_t count_translated_lines(const JsonView& data) const;
    std::int32_t read_resource_list();
    std::int32_t request_online_list(const std::string& channel);
    std::int32_t parse_list_answer(const JsonObject& answer, ETranslationSource source);
    std::int32_t load_resource(TTranslationAvailable& entry);
    std::int32_t download(TTranslationAvailable& entry);
    std::int32_t load_translation(TTranslationAvailable& entry);
    void store_available(const TTranslationAvailable& entry);
    [[nodiscard]] std::vector<ITranslationParserClientRef> clients() const;

    mutable std::shared_mutex FMrew;
    std::vector<ITranslationParserClientRef> Fclients;
    TNakedOriginalProviderRef FNakedProvider = std::make_shared<TNakedOriginalProvider>();
    std::string Flocal_path, Fupdate_url, Feditor_url, Fca_file, Fresource_name, Fsoft_name, Fsensitive_key;
    ETranslationParserState Fstate = ETranslationParserState::tps_idle;
    ETranslationSource Foperation = ETranslationSource::txsrc_resource;
    ETranslationParserState Fload_state = ETranslationParserState::tps_idle;
    std::vector<TTranslationAvailable> Favailables;
    ITranslationRef Fcurrent;
    std::jthread Flister, Floader;
};

}  // namespace zorv
