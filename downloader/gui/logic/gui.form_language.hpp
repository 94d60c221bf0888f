#pragma once

// The language of the forms: the translation of the setting "lang_langid" ("user" when there is no such setting) is
// loaded whenever the list of translations changes while it is not applied, and applied on the main thread. A request
// made while another load runs is repeated once that load ends. Choosing English, or a language without any
// translation, gives the forms their original texts back and `translate` its pass-through answers.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/net/network.services.hpp"
#include "downloader/localisation/localisation.engine.hpp"
#include "downloader/localisation/localisation.parser.hpp"

namespace zorv {

/// The folder of the user's translation files, "Zorv/Zorv Downloader/6/lang" in the configuration folder.
[[nodiscard]] std::string translation_folder();

class TFormLanguage final : public ITranslationParserClient, public std::enable_shared_from_this<TFormLanguage> {
public:
    struct TClients {
        /// Answers false while there is no settings form to take the list; called on the main thread.
        std::function<bool(const std::vector<TTranslationAvailable>& list)> list_to_settings_form;
        /// After a translation was applied, on the main thread.
        std::function<void(const ITranslationRef& translation)> applied;
    };

    explicit TFormLanguage(TClients clients);

    /// Makes the process-wide parser over `folder` unless there is one, becomes its client and lists the folder.
    /// The parser's translations translate the originals of `provider` (the windows' engine's, so that applying one
    /// writes into the windows); without one, the program's built-in texts.
    void start(const std::string& folder, TNakedOriginalProviderRef provider = {});
    /// Starts the windows' engine: its service addresses come from `services` (none without a "translation_server",
    /// and then nothing leaves the machine), its key from the setting "lang_sensitive_key"; the engine lists the
    /// local folder and applies what is loaded. The service is listed only once `add_autoload_source` asks for it.
    void start(const std::shared_ptr<TTranslationEngine>& engine, const TServiceConfig& services);
    /// Starts loading the chosen language's translation when it is not the loaded one, or always with
    /// `force_load`; true when a load started.
    bool start_load_translation(bool force_load);
    [[nodiscard]] ITranslationRef loaded_translation() const;
    /// Also lists the translations of `source` (the translation service's, `txsrc_online`) as soon as the parser is
    /// free; each source is listed once. Safe from any thread.
    void add_autoload_source(ETranslationSource source);
    [[nodiscard]] ETranslationSources autoload_sources() const;
    /// Lists the translation service's translations too when the parser holds none, now or, while a list runs,
    /// once it has reported.
    void list_online_when_none_available();

    void parser_state_changed(TTranslationParser& parser) override;
    void translation_loaded(TTranslationParser& parser, const TTranslationRef& translation) override;

private:
    void list_changed(const std::vector<TTranslationAvailable>& list);
    void apply(const TTranslationRef& translation);
    void applied(const TTranslationRef& translation);
    void restore_original_texts(TTranslationParser& parser, std::string_view chosen);
    /// On the main thread: starts the next pending list when the parser is free.
    void list_pending_sources();

    TClients Fclients;
    mutable std::mutex Flock;
    ITranslationRef Floaded_translation;
    /// The applied translation is the empty one that gave the original texts back.
    bool Foriginal_texts = false;
    /// The engine applies the loaded translations; this object only follows them.
    bool Fengine_applies = false;
    std::vector<std::string> Flisted_keys;
    ETranslationSources Fautoload_sources;
    /// Sources added but not listed yet.
    ETranslationSources Fto_list;
    /// The service is to be listed if the list that runs now leaves no translation.
    std::atomic<bool> Fonline_if_none = false;
    /// A refused request, and whether it was forced.
    std::atomic<bool> Fpending = false;
    std::atomic<bool> Fpending_force = false;
};

}  // namespace zorv
