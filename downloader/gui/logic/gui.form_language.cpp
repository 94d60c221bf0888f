#include "downloader/gui/logic/gui.form_language.hpp"

#include <utility>

#include "core/base/core_interfaces.hpp"
#include "core/base/core_interfaces.locale.hpp"
#include "core/path/path.utils.known_folders.hpp"
#include "downloader/gui/logic/gui.main_thread.hpp"
#include "downloader/localisation/flags_dictionary.hpp"
#include "downloader/localisation/localisation.interfaces.hpp"
#include "downloader/localisation/localisation.originals.hpp"
#include "downloader/localisation/localisation.services.hpp"
#include "downloader/settings/appsettings.store.hpp"

namespace zorv {

namespace {

std::shared_ptr<TTranslationParser> registered_parser() {
    return std::dynamic_pointer_cast<TTranslationParser>(get_translation_parser());
}

std::string chosen_language() {
    IAppSettingRef setting;
    if (!get_app_settings()->setting_find("lang_langid", setting)) {
        return "user";
    }
    return get_app_settings()->setting_string_value("lang_langid", "user", 10'000);
}

std::string sensitive_key_setting() {
    IAppSettingRef setting;
    if (!get_app_settings()->setting_find("lang_sensitive_key", setting)) {
        return std::string(default_sensitive_key);
    }
    return get_app_settings()->setting_string_value("lang_sensitive_key", std::string(default_sensitive_key), 10'000);
}

std::vector<std::string> keys_of(const std::vector<TTranslationAvailable>& list) {
    std::vector<std::string> keys;
    keys.reserve(list.size());
    for (const TTranslationAvailable& entry : list) {
        keys.push_back(entry.get_key() + "@" + std::to_string(entry.timestamp));
    }
    return keys;
}

}  // namespace

std::string translation_folder() {
    return known_folder_combine(Tknown_folder::KF_USER_APPDATA, "Zorv/Zorv Downloader/6/lang");
}

TFormLanguage::TFormLanguage(TClients clients) : Fclients(std::move(clients)) {}

void TFormLanguage::start(const std::string& folder, TNakedOriginalProviderRef provider) {
    std::shared_ptr<TTranslationParser> parser = registered_parser();
    if (!parser) {
        if (!provider) {
            // The program's own texts, collected at build time, are what a translation translates.
            provider = std::make_shared<TNakedOriginalProvider>();
            TOriginalsFile originals(provider);
            (void)originals.load_originals_json(embedded_originals_json, false);
        }
        auto created = std::make_shared<TTranslationParser>();
        (void)created->init(provider, std::string(default_soft_name), {}, folder, {},
                            std::string(default_sensitive_key));
        ITranslationParserRef slot = created;
        set_translation_parser(slot);
        parser = std::dynamic_pointer_cast<TTranslationParser>(slot);
    }
    if (!parser) {
        return;
    }
    parser->register_client(shared_from_this());
    (void)parser->start_list_op(ETranslationSource::txsrc_local_file, {});
}

void TFormLanguage::start(const std::shared_ptr<TTranslationEngine>& engine, const TServiceConfig& services) {
    const TTranslationServices addresses = translation_services(services);
    engine->originals().update_url = addresses.update_url;
    engine->originals().sensitive_key = sensitive_key_setting();
    engine->editor_url = addresses.editor_url;
    engine->ca_file = services.ca_file;
    // The service is asked only when nothing is available here or the update check reached the services.
    engine->set_autoload_sources({ETranslationSource::txsrc_local_file});
    {
        const std::lock_guard guard(Flock);
        Fautoload_sources = {ETranslationSource::txsrc_local_file};
    }
    get_flag_dictionary()->set_flags_url(addresses.flags_url);
    engine->Loaded();
    std::shared_ptr<TTranslationParser> parser = engine->parser();
    if (!parser) {
        return;
    }
    Fengine_applies = true;
    parser->register_client(shared_from_this());
}

bool TFormLanguage::start_load_translation(bool force_load) {
    const std::shared_ptr<TTranslationParser> parser = registered_parser();
    if (!parser) {
        return false;
    }
    TTranslationAvailable found;
    const std::string chosen = chosen_language();
    if (!parser->is_available(chosen, found, true)) {
        // English, or a language that nobody translated: the forms show their own texts again.
        restore_original_texts(*parser, chosen);
        return false;
    }
    // An entry that carries the parser's current translation is loaded already, applied or on its way there.
    const bool loaded = found.loaded || (found.tx && found.tx == parser->current());
    if (loaded && !force_load) {
        return false;
    }
    if (parser->start_load_op(found)) {
        return true;
    }
    Fpending_force = Fpending_force || force_load;
    Fpending = true;
    return false;
}

void TFormLanguage::restore_original_texts(TTranslationParser& parser, std::string_view chosen) {
    {
        const std::lock_guard guard(Flock);
        if (!Floaded_translation || Foriginal_texts) {
            return;
        }
    }
    const std::shared_ptr<IInternational> catalogue = get_international();
    ILocaleRef locale;
    const std::string_view code = chosen.substr(0, chosen.find('|'));
    if (catalogue && !catalogue->find_lang(code, locale)) {
        locale = catalogue->user_default();
    }
    // A translation without texts writes every original back into the forms.
    apply(parser.new_translation(locale, ETranslationSource::txsrc_resource));
    set_translator(nullptr);
    const std::lock_guard guard(Flock);
    Foriginal_texts = true;
}

ITranslationRef TFormLanguage::loaded_translation() const {
    const std::lock_guard guard(Flock);
    return Floaded_translation;
}

void TFormLanguage::add_autoload_source(ETranslationSource source) {
    {
        const std::lock_guard guard(Flock);
        if (Fautoload_sources.contains(source)) {
            return;
        }
        Fautoload_sources.insert(source);
        Fto_list.insert(source);
    }
    (void)post_to_main_thread([self = shared_from_this()] { self->list_pending_sources(); });
}

ETranslationSources TFormLanguage::autoload_sources() const {
    const std::lock_guard guard(Flock);
    return Fautoload_sources;
}

void TFormLanguage::list_online_when_none_available() {
    const std::shared_ptr<TTranslationParser> parser = registered_parser();
    if (!parser) {
        return;
    }
    Fonline_if_none = true;
    if (parser->state() != ETranslationParserState::tps_working && Fonline_if_none.exchange(false) &&
        parser->availables().empty()) {
        add_autoload_source(ETranslationSource::txsrc_online);
    }
}

void TFormLanguage::list_pending_sources() {
    const std::shared_ptr<TTranslationParser> parser = registered_parser();
    if (!parser) {
        return;
    }
    for (const ETranslationSource source :
         {ETranslationSource::txsrc_online, ETranslationSource::txsrc_local_file, ETranslationSource::txsrc_resource}) {
        {
            const std::lock_guard guard(Flock);
            if (!Fto_list.contains(source)) {
                continue;
            }
        }
        // A busy parser refuses; its next change of state tries again.
        if (parser->start_list_op(source, {})) {
            const std::lock_guard guard(Flock);
            Fto_list.erase(source);
        }
        return;
    }
}

void TFormLanguage::parser_state_changed(TTranslationParser& parser) {
    if (parser.state() != ETranslationParserState::tps_working && Fonline_if_none.exchange(false) &&
        parser.availables().empty()) {
        add_autoload_source(ETranslationSource::txsrc_online);
    }
    bool pending = false;
    {
        const std::lock_guard guard(Flock);
        pending = !Fto_list.empty();
    }
    if (pending && parser.state() != ETranslationParserState::tps_working) {
        // Never from the parser's own list thread, which a new list would join.
        (void)post_to_main_thread([self = shared_from_this()] { self->list_pending_sources(); });
    }
    std::vector<TTranslationAvailable> list = parser.availables();
    {
        std::vector<std::string> keys = keys_of(list);
        const std::lock_guard guard(Flock);
        if (keys == Flisted_keys) {
            return;
        }
        Flisted_keys = std::move(keys);
    }
    (void)post_to_main_thread([self = shared_from_this(), list = std::move(list)] { self->list_changed(list); });
}

void TFormLanguage::list_changed(const std::vector<TTranslationAvailable>& list) {
    if (Fclients.list_to_settings_form) {
        (void)Fclients.list_to_settings_form(list);
    }
    // Also when a settings form took the list: a list that arrives late must still bring the chosen language.
    (void)start_load_translation(false);
}

void TFormLanguage::translation_loaded(TTranslationParser& /*parser*/, const TTranslationRef& translation) {
    // On the loader's thread: a new load may only start once it has ended, from the main thread.
    (void)post_to_main_thread([self = shared_from_this(), translation] {
        if (translation && self->Fengine_applies) {
            // The engine's own apply was queued first, as its client was registered first.
            self->applied(translation);
        } else if (translation) {
            self->apply(translation);
        }
        if (self->Fpending.exchange(false)) {
            (void)self->start_load_translation(self->Fpending_force.exchange(false));
        }
    });
}

void TFormLanguage::apply(const TTranslationRef& translation) {
    translation->Apply();
    if (const std::shared_ptr<TTranslationParser> parser = registered_parser()) {
        (void)parser->mark_applied(translation);
    }
    applied(translation);
}

void TFormLanguage::applied(const TTranslationRef& translation) {
    {
        const std::lock_guard guard(Flock);
        Floaded_translation = translation;
        Foriginal_texts = false;
    }
    if (Fclients.applied) {
        Fclients.applied(translation);
    }
}

}  // namespace zorv
