#include "downloader/localisation/localisation.engine.hpp"

#include "core/path/path.utils.attributes.hpp"
#include "core/path/path.utils.known_folders.hpp"

namespace zorv {

namespace {

/// The parser's hold on the engine: a weak one, so that the engine, which holds the parser, can go.
class TEngineParserClient final : public ITranslationParserClient {
public:
    explicit TEngineParserClient(std::weak_ptr<TTranslationEngine> engine) : Fengine(std::move(engine)) {}
    void parser_state_changed(TTranslationParser& parser) override {
        if (const auto engine = Fengine.lock()) {
            engine->parser_state_changed(parser);
        }
    }
    void translation_loaded(TTranslationParser& parser, const TTranslationRef& translation) override {
        if (const auto engine = Fengine.lock()) {
            engine->translation_loaded(parser, translation);
        }
    }

private:
    std::weak_ptr<TTranslationEngine> Fengine;
};

std::string bare_file_name(std::string_view path) {
    const std::size_t slash = path.find_last_of("/\\");
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

std::shared_ptr<TTranslationEngine> TTranslationEngine::Create(TMainThreadQueue queue) {
    auto engine = std::make_shared<TTranslationEngine>(std::move(queue));
    engine->Fprovider = std::make_shared<TNakedOriginalProvider>(std::weak_ptr<IComponentLocaliser>(engine));
    engine->Foriginals = TOriginalsFile(engine->Fprovider);
    engine->Foriginals.folder_path = "%KF_COMMON_APPDATA%/Zorv/localisation/lang";
    return engine;
}

TTranslationEngine::TTranslationEngine(TMainThreadQueue queue)
    : Fqueue(std::move(queue)), Fprovider(std::make_shared<TNakedOriginalProvider>()), Foriginals(Fprovider) {
    capture.SetDefault();
}

TTranslationEngine::~TTranslationEngine() {
    if (Fparser && Fparser_client) {
        Fparser->unregister_client(Fparser_client.get());
    }
    Fprovider->clear_control_localiser();
    clear();
}

void TTranslationEngine::Loaded() {
    if (Fparser) {
        return;
    }
    if (OnInitializeTranslationLoader) {
        OnInitializeTranslationLoader();
    }
    auto made = std::make_shared<TTranslationParser>();
    (void)made->init(Fprovider, Foriginals.soft_name, Foriginals.update_url, Foriginals.folder_path, {},
                     Foriginals.sensitive_key);
    made->set_editor_url(editor_url);
    made->set_ca_file(ca_file);
    ITranslationParserRef slot = made;
    set_translation_parser(slot);
    Fparser = std::dynamic_pointer_cast<TTranslationParser>(slot);
    if (!Fparser) {
        // The process's parser is of another kind; the engine then lists nothing itself.
        return;
    }
    Fparser_client = std::make_shared<TEngineParserClient>(weak_from_this());
    Fparser->register_client(Fparser_client);
    if (FParserNotif) {
        FParserNotif->parser_initialized(Fparser);
    }
    start_next_source();
    if (OnOriginalLoaded) {
        OnOriginalLoaded();
    }
}

std::shared_ptr<TTranslationParser> TTranslationEngine::parser() const {
    return Fparser;
}

ETranslationSources TTranslationEngine::autoload_sources() const {
    const std::lock_guard guard(Fsources_lock);
    return Fautoload_sources;
}

void TTranslationEngine::set_autoload_sources(ETranslationSources sources) {
    {
        const std::lock_guard guard(Fsources_lock);
        if (sources == Fautoload_sources) {
            return;
        }
        Fautoload_sources = sources;
    }
    start_next_source();
}

std::optional<ETranslationSource> TTranslationEngine::next_autoload_source() const {
    if (!Fparser) {
        return std::nullopt;
    }
    const ETranslationSources wanted = autoload_sources();
    const auto pending = [&](ETranslationSource source) {
        return wanted.contains(source) && !Fsources_loaded[static_cast<std::size_t>(source)].load();
    };
    // The parser holds no resource name: the program carries no translation inside itself.
    if (pending(ETranslationSource::txsrc_local_file) && !Fparser->local_path().empty()) {
        return ETranslationSource::txsrc_local_file;
    }
    if (pending(ETranslationSource::txsrc_online) && !Fparser->update_url().empty()) {
        return ETranslationSource::txsrc_online;
    }
    return std::nullopt;
}

void TTranslationEngine::start_next_source() {
    if (const std::optional<ETranslationSource> source = next_autoload_source()) {
        (void)Fparser->start_list_op(*source, {});
    }
}

bool TTranslationEngine::start_load_translation(std::string_view lang_id, std::string_view /*translator_id*/) {
    TTranslationAvailable found;
    return Fparser && Fparser->is_available(lang_id, found, false) && Fparser->start_load_op(found);
}

bool TTranslationEngine::start_load_translation(std::int32_t index, TTranslationAvailable& available) {
    return Fparser && Fparser->is_available(index, available) && Fparser->start_load_op(available);
}

bool TTranslationEngine::start_load_translation(const ILocaleRef& locale, std::string_view /*translator_id*/) {
    TTranslationAvailable found;
    return Fparser && locale && Fparser->is_available(locale, found) && Fparser->start_load_op(found);
}

bool TTranslationEngine::start_load_translation(ETranslationSource source, const ILocaleRef& locale,
                                                std::string_view translator_id) {
    TTranslationAvailable found;
    return Fparser && locale && Fparser->is_available(source, locale, translator_id, found) &&
           Fparser->start_load_op(found);
}

void TTranslationEngine::parser_state_changed(TTranslationParser& parser) {
    const ETranslationSource operation = parser.operation();
    Fsources_loaded[static_cast<std::size_t>(operation)] = true;
    const ETranslationParserState state = parser.state();
    if (state == ETranslationParserState::tps_success_changed && OnTranslationListChanged) {
        OnTranslationListChanged(parser.availables());
    }
    // At registration the parser is idle and `Loaded` starts the first list itself. The list's own worker cannot
    // start the next list, which would join that worker: the main thread does.
    const bool list_ended = state == ETranslationParserState::tps_success_changed ||
                            state == ETranslationParserState::tps_success_nochange ||
                            state == ETranslationParserState::tps_error;
    if (!list_ended || !Fqueue || !next_autoload_source()) {
        return;
    }
    Fqueue([engine = weak_from_this()] {
        if (const auto self = engine.lock()) {
            self->start_next_source();
        }
    });
}

void TTranslationEngine::translation_loaded(TTranslationParser& /*parser*/, const TTranslationRef& translation) {
    if (translation) {
        translation->Start_Apply();
    }
}

std::string TTranslationEngine::local_directory() const {
    return expand_path_variables(Foriginals.folder_path);
}

bool TTranslationEngine::excluded(std::string_view key) const {
    return not_localised.contains(key);
}

bool TTranslationEngine::is_localisable(const IReflectedObject* object) const {
    if (object == nullptr) {
        return false;
    }
    if (const auto* trigger = dynamic_cast<const IlocalisationTrigger*>(object)) {
        return trigger->is_localisable();
    }
    return !excluded(component_path(object, false));
}

std::vector<Tcaptured_property> TTranslationEngine::list_capturable_properties(
    const IReflectedObjectRef& object) const {
    std::vector<Tcaptured_property> found;
    for (const Tcaptured_property& rule : capture.rules) {
        TPropertyValue value;
        if (object && rule.is_captured(capture, object, value)) {
            found.push_back(rule);
        }
    }
    return found;
}

bool TTranslationEngine::dont_localise(const TOriginalReference& reference) {
    // The key is read first: dropping the reference may free it.
    const std::string key = reference.key();
    if (!Fprovider->TryRemoveReference(&reference)) {
        return false;
    }
    not_localised.insert(key);
    return true;
}

bool TTranslationEngine::set_localisable(const IReflectedObject* object, bool value) {
    const std::string path = component_path(object, false);
    return value ? not_localised.erase(path) > 0 : not_localised.insert(path).second;
}

TOriginalItemRef TTranslationEngine::capture_value(const IReflectedObjectRef& object, const std::string& path,
                                                   const Tcaptured_property& rule, const TPropertyValue& value,
                                                   bool reconnect_only, std::string_view file_path, bool in_stylebook) {
    TOriginalItemRef item = TOriginalItem::CreateFromValue(value, rule.content_flags, Foriginals.revision, true);
    if (const TOriginalItemRef known = Fprovider->ByString(item->as_string())) {
        item = known;
    } else {
        Fprovider->TryAdd(item);
    }
    if (!item->reconnect_instance(object, path, rule.property_name)) {
        if (reconnect_only) {
            return nullptr;
        }
        item->add_reference(
            TOriginalReference::CreateFromPersistent(object, bare_file_name(file_path), path, rule.property_name,
                                                     Foriginals.revision, in_stylebook),
            true);
    }
    return item;
}

void TTranslationEngine::capture_object(const IReflectedObjectRef& object, const std::string& path, bool reconnect_only,
                                        std::string_view file_path, bool in_stylebook) {
    TComponentRec entry{path, object, {}};
    std::set<std::string> seen;
    for (const Tcaptured_property& rule : capture.rules) {
        TPropertyValue value;
        if (!seen.insert(rule.property_name).second || !rule.is_captured(capture, object, value) ||
            excluded(path + "." + rule.property_name)) {
            continue;
        }
        // A property that carries a translation already would be captured in the wrong language.
        bool bound = false;
        for (const TOriginalItemRef& original : Fprovider->original_items()) {
            if (original->find_reference(object.get(), rule.property_name)) {
                bound = true;
                entry.props.push_back({&rule, original});
                break;
            }
        }
        if (bound) {
            continue;
        }
        if (rule.property_type == TPropertyType::class_property ||
            rule.property_type == TPropertyType::collection_property) {
            if (const auto* nested = std::get_if<IReflectedObjectRef>(&value); nested && *nested) {
                capture_object(*nested, path + "." + rule.property_name, reconnect_only, file_path, in_stylebook);
            }
            continue;
        }
        if (TOriginalItemRef item = capture_value(object, path, rule, value, reconnect_only, file_path, in_stylebook)) {
            entry.props.push_back({&rule, std::move(item)});
        }
    }
    if (FCrawlNotifClient != nullptr) {
        std::vector<TOriginalItemRef> items;
        items.reserve(entry.props.size());
        for (const TcomponentProp& prop : entry.props) {
            items.push_back(prop.orig);
        }
        FCrawlNotifClient->component_crawled(object, items);
    }
    if (OnComponentParsed) {
        OnComponentParsed(entry);
    }
    if (!entry.props.empty()) {
        entry.is_component = true;
        add_component(std::move(entry));
    }
}

void TTranslationEngine::crawl_comps(const IReflectedObjectRef& component, bool reconnect_only,
                                     std::string_view file_path) {
    // A container whose path is not localised hides everything inside it.
    if (!component || !is_localisable(component.get())) {
        return;
    }
    const std::string path = component_path(component.get(), false);
    if (path.empty()) {
        return;
    }
    capture_object(component, path, reconnect_only, file_path, false);
    for (const IReflectedObjectRef& child : component->children()) {
        crawl_comps(child, reconnect_only, file_path);
    }
}

void TTranslationEngine::crawl_styles(std::string_view path_prefix, const IReflectedObjectRef& style,
                                      bool reconnect_only, std::string_view file_path) {
    if (!style) {
        return;
    }
    if (const auto* trigger = dynamic_cast<const IlocalisationTrigger*>(style.get());
        trigger != nullptr && !trigger->is_localisable()) {
        return;
    }
    const std::string name = style_name_of(style.get());
    if (name.empty()) {
        return;
    }
    const std::string path = std::string(path_prefix) + name;
    if (excluded(path)) {
        return;
    }
    capture_object(style, path, reconnect_only, file_path, true);
    for (const IReflectedObjectRef& child : style->children()) {
        crawl_styles(path + ".", child, reconnect_only, file_path);
    }
}

void TTranslationEngine::begin_crawl(IComponentCrawlNotifClient* client) {
    FCrawlNotifClient = client;
    // Bindings stay: a property already bound carries a translation and must not be captured again.
    FInstanceDict.clear();
    Foriginals.start_revision_update();
}

void TTranslationEngine::end_crawl() {
    Foriginals.end_revision_update();
    FCrawlNotifClient = nullptr;
}

void TTranslationEngine::crawl_application(const std::vector<IReflectedObjectRef>& top_level) {
    // The declared count only grows by loading; the number of texts shows what the crawl found.
    const std::size_t before = Fprovider->original_items().size();
    begin_crawl(nullptr);
    for (const IReflectedObjectRef& window : top_level) {
        crawl_comps(window, false, "");
    }
    end_crawl();
    const bool grew = Fprovider->original_items().size() > before;
    // Written when the crawl found new texts, or when the translators' copy is missing; otherwise it stays as it is,
    // so that it only changes with the program's texts.
    const bool missing = !Foriginals.folder_path.empty() && !file_exists(Foriginals.build_originals_qpath());
    if ((grew || missing) && !Foriginals.folder_path.empty()) {
        // The file is the translators' copy: a folder that cannot be written leaves the program's texts as they are.
        try {
            (void)Foriginals.save_originals("");
        } catch (const std::exception&) {
        }
    }
    if (grew) {
        // New texts change the originals: the listener hears of it now, or at the end of an open update.
        FModified = true;
        do_originals_loaded();
    }
    if (OnApplicationCrawled) {
        OnApplicationCrawled();
    }
}

bool TTranslationEngine::localise_control(const IReflectedObjectRef& control) {
    if (!control) {
        return false;
    }
    const std::string path = component_path(control.get(), false);
    for (const Tcaptured_property& rule : capture.rules) {
        TPropertyValue value;
        if (!rule.is_captured(capture, control, value)) {
            continue;
        }
        const auto item = TOriginalItem::CreateFromValue(value, rule.content_flags, Foriginals.revision, true);
        const TOriginalItemRef known = Fprovider->ByString(item->as_string());
        if (!known) {
            continue;
        }
        if (!known->reconnect_instance(control, path, rule.property_name)) {
            known->add_reference(
                TOriginalReference::CreateFromPersistent(control, "", path, rule.property_name, 0, false), true);
        }
        if (known->have_translation()) {
            known->tx_avail()->apply_translation_to_instance(control, rule.property_name);
        }
    }
    for (const IReflectedObjectRef& child : control->children()) {
        localise_control(child);
    }
    return false;
}

std::int32_t TTranslationEngine::apply_connected_string(std::string_view original_text) {
    const TOriginalItemRef item = Fprovider->ByString(original_text);
    if (!item) {
        return -1;
    }
    const TlocalisedItemRef tx = item->tx_avail();
    if (!tx || !tx->has_translation()) {
        return 0;
    }
    std::int32_t written = 0;
    for (const TOriginalReferenceRef& ref : item->references()) {
        const bool carried =
            ref->source() == ESourceReference::lss_component || ref->source() == ESourceReference::lss_stylebook;
        if (const IReflectedObjectRef instance = ref->instance(); carried && instance) {
            written += tx->apply_translation_to_instance(instance, ref->prop_name()) ? 1 : 0;
        }
    }
    return written;
}

void TTranslationEngine::start_apply_translation(const ITranslationRef& translation) {
    auto tx = std::dynamic_pointer_cast<TTranslation>(translation);
    if (!tx) {
        return;
    }
    auto apply = [tx, parser = Fparser] {
        tx->Apply();
        if (parser) {
            (void)parser->mark_applied(tx);
        }
    };
    if (Fqueue) {
        Fqueue(std::move(apply));
    } else {
        apply();
    }
}

void TTranslationEngine::translation_changing(const ITranslationRef& old_tx, const ITranslationRef& new_tx) {
    if (OnTranslationBeforeApply) {
        OnTranslationBeforeApply(old_tx, new_tx);
    }
}

void TTranslationEngine::translation_changed(const ITranslationRef& tx, bool changed) {
    if (OnTranslationAfterApply) {
        OnTranslationAfterApply(tx, changed);
    }
}

bool TTranslationEngine::add_component(TComponentRec rec) {
    const IReflectedObjectRef object = rec.pers.lock();
    if (!object) {
        return false;
    }
    const auto [found, added] = FInstanceDict.try_emplace(object.get());
    if (!added) {
        rec.link = found->second.link;
    } else if (rec.is_component) {
        rec.link = std::make_shared<bool>(true);
        object->on_destroyed([engine = weak_from_this(), link = std::weak_ptr<bool>(rec.link), key = object.get()] {
            const auto self = engine.lock();
            if (self && !link.expired()) {
                self->Notification(key);
            }
        });
    }
    found->second = std::move(rec);
    return added;
}

bool TTranslationEngine::find_component(const IReflectedObjectRef& object, TComponentRec& rec, bool glue) {
    if (!object) {
        return false;
    }
    if (const auto found = FInstanceDict.find(object.get()); found != FInstanceDict.end()) {
        rec = found->second;
        return true;
    }
    if (!glue) {
        return false;
    }
    TComponentRec entry{.path = component_path(object.get(), false), .pers = object, .is_component = true};
    bool answered = false;
    for (const TOriginalItemRef& original : Fprovider->original_items()) {
        const std::vector<std::string> names = original->bind_instance(object, entry.path);
        answered = answered || !names.empty();
        for (const std::string& name : names) {
            if (const Tcaptured_property* rule = capture.FindByPropname(name)) {
                entry.props.push_back({rule, original});
            }
        }
    }
    if (!answered) {
        return false;
    }
    add_component(entry);
    rec = FInstanceDict.at(object.get());
    return true;
}

void TTranslationEngine::Notification(const IReflectedObject* removed) {
    const auto found = FInstanceDict.find(removed);
    if (found == FInstanceDict.end()) {
        return;
    }
    const TComponentRec entry = std::move(found->second);
    FInstanceDict.erase(found);
    for (const TcomponentProp& prop : entry.props) {
        prop.orig->remove_instance(removed);
    }
}

void TTranslationEngine::RegisterOriginalNotif(IOriginalLoadedNotificationClientRef notif) {
    ForiginalNotif = std::move(notif);
    if (ForiginalNotif) {
        ForiginalNotif->originals_loaded(*this);
    }
}

void TTranslationEngine::RegisterParserAvailableNotify(ITranslationParserInitializedNotificationClientRef notif) {
    FParserNotif = std::move(notif);
    if (FParserNotif) {
        if (const ITranslationParserRef parser = get_translation_parser()) {
            FParserNotif->parser_initialized(parser);
        }
    }
}

void TTranslationEngine::EndUpdate() {
    if (FUpdating > 0) {
        --FUpdating;
    }
    if (FUpdating == 0 && FModified) {
        do_originals_loaded();
    }
}

void TTranslationEngine::do_originals_loaded() {
    if (FUpdating > 0 || !FModified) {
        return;
    }
    FModified = false;
    if (ForiginalNotif) {
        ForiginalNotif->originals_loaded(*this);
    }
    if (OnOriginalLoaded) {
        OnOriginalLoaded();
    }
}

void TTranslationEngine::clear() {
    FInstanceDict.clear();
    Fprovider->clear();
}

}  // namespace zorv
