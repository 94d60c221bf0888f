#include "downloader/gui/widgets/gui.localisation_qt.hpp"

#include <map>
#include <set>
#include <unordered_map>

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSignalBlocker>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QWidget>

#include "core/base/core_interfaces.hpp"
#include "downloader/gui/logic/gui.form_language.hpp"
#include "downloader/gui/logic/gui.main_thread.hpp"
#include "downloader/gui/widgets/gui.html_label.hpp"
#include "downloader/gui/widgets/gui.text.hpp"

namespace zorv {

namespace {

bool is_qt_internal(const QObject* object) {
    return object->objectName().startsWith(QLatin1String("qt_"));
}

/// A combo box whose line can be typed in holds the user's text, and its items are the user's history.
bool is_fixed_combo(const QObject* object) {
    const auto* combo = qobject_cast<const QComboBox*>(object);
    return combo != nullptr && !combo->isEditable();
}

std::optional<std::string> fixed_text(QObject* object) {
    if (qobject_cast<HtmlLabel*>(object) != nullptr) {
        return std::nullopt;
    }
    if (const auto* label = qobject_cast<QLabel*>(object)) {
        return utf8_text(label->text());
    }
    if (const auto* button = qobject_cast<QAbstractButton*>(object)) {
        return utf8_text(button->text());
    }
    if (const auto* action = qobject_cast<QAction*>(object); action != nullptr && !action->isSeparator()) {
        return utf8_text(action->text());
    }
    if (const auto* group = qobject_cast<QGroupBox*>(object)) {
        return utf8_text(group->title());
    }
    return std::nullopt;
}

bool set_fixed_text(QObject* object, const QString& text) {
    if (auto* label = qobject_cast<QLabel*>(object)) {
        label->setText(text);
    } else if (auto* button = qobject_cast<QAbstractButton*>(object)) {
        button->setText(text);
    } else if (auto* action = qobject_cast<QAction*>(object)) {
        action->setText(text);
    } else if (auto* group = qobject_cast<QGroupBox*>(object)) {
        group->setTitle(text);
    } else {
        return false;
    }
    return true;
}

std::optional<std::string> placeholder(QObject* object) {
    if (const auto* edit = qobject_cast<QLineEdit*>(object)) {
        return utf8_text(edit->placeholderText());
    }
    if (const auto* edit = qobject_cast<QTextEdit*>(object)) {
        return utf8_text(edit->placeholderText());
    }
    if (const auto* edit = qobject_cast<QPlainTextEdit*>(object)) {
        return utf8_text(edit->placeholderText());
    }
    if (const auto* combo = qobject_cast<QComboBox*>(object)) {
        return utf8_text(combo->placeholderText());
    }
    return std::nullopt;
}

bool set_placeholder(QObject* object, const QString& text) {
    if (auto* edit = qobject_cast<QLineEdit*>(object)) {
        edit->setPlaceholderText(text);
    } else if (auto* text_edit = qobject_cast<QTextEdit*>(object)) {
        text_edit->setPlaceholderText(text);
    } else if (auto* plain = qobject_cast<QPlainTextEdit*>(object)) {
        plain->setPlaceholderText(text);
    } else if (auto* combo = qobject_cast<QComboBox*>(object)) {
        combo->setPlaceholderText(text);
    } else {
        return false;
    }
    return true;
}

std::optional<std::vector<std::string>> fixed_items(QObject* object) {
    std::vector<std::string> items;
    if (is_fixed_combo(object)) {
        const auto* combo = qobject_cast<QComboBox*>(object);
        for (int i = 0; i < combo->count(); ++i) {
            items.push_back(utf8_text(combo->itemText(i)));
        }
    } else if (const auto* list = qobject_cast<QListWidget*>(object)) {
        for (int i = 0; i < list->count(); ++i) {
            items.push_back(utf8_text(list->item(i)->text()));
        }
    } else if (const auto* bar = qobject_cast<QTabBar*>(object)) {
        for (int i = 0; i < bar->count(); ++i) {
            items.push_back(utf8_text(bar->tabText(i)));
        }
    } else if (const auto* tabs = qobject_cast<QTabWidget*>(object)) {
        for (int i = 0; i < tabs->count(); ++i) {
            items.push_back(utf8_text(tabs->tabText(i)));
        }
    } else {
        return std::nullopt;
    }
    return items;
}

/// Writes the item texts in place: a list that changes the number of its items is not what was read.
bool set_fixed_items(QObject* object, const std::vector<std::string>& items) {
    const auto sized = [&items](int count) { return static_cast<std::size_t>(count) == items.size(); };
    if (is_fixed_combo(object)) {
        auto* combo = qobject_cast<QComboBox*>(object);
        if (!sized(combo->count())) {
            return false;
        }
        const QSignalBlocker block(combo);
        const QSignalBlocker block_model(combo->model());
        for (int i = 0; i < combo->count(); ++i) {
            combo->setItemText(i, qt_text(items[static_cast<std::size_t>(i)]));
        }
        measure_items_again(*combo);
        combo->update();
    } else if (auto* list = qobject_cast<QListWidget*>(object)) {
        if (!sized(list->count())) {
            return false;
        }
        const QSignalBlocker block(list);
        for (int i = 0; i < list->count(); ++i) {
            list->item(i)->setText(qt_text(items[static_cast<std::size_t>(i)]));
        }
    } else if (auto* bar = qobject_cast<QTabBar*>(object)) {
        if (!sized(bar->count())) {
            return false;
        }
        for (int i = 0; i < bar->count(); ++i) {
            bar->setTabText(i, qt_text(items[static_cast<std::size_t>(i)]));
        }
    } else if (auto* tabs = qobject_cast<QTabWidget*>(object)) {
        if (!sized(tabs->count())) {
            return false;
        }
        for (int i = 0; i < tabs->count(); ++i) {
            tabs->setTabText(i, qt_text(items[static_cast<std::size_t>(i)]));
        }
    } else {
        return false;
    }
    return true;
}

std::optional<std::string> hint(QObject* object) {
    // An action's tooltip falls back to its text, which is no tooltip of its own.
    if (const auto* widget = qobject_cast<QWidget*>(object); widget != nullptr && !qobject_cast<HtmlLabel*>(object)) {
        return utf8_text(widget->toolTip());
    }
    return std::nullopt;
}

std::optional<std::string> html_hint(QObject* object) {
    if (const auto* label = qobject_cast<HtmlLabel*>(object)) {
        return utf8_text(label->toolTip());
    }
    return std::nullopt;
}

class TQtReflected;

/// Every reflected Qt object, by its QObject, until the QObject is destroyed. Never freed: widgets that outlive
/// `main` (forms kept in other static objects) still report their destruction here.
std::unordered_map<const QObject*, std::shared_ptr<TQtReflected>>& registry() {
    static auto* objects = new std::unordered_map<const QObject*, std::shared_ptr<TQtReflected>>;
    return *objects;
}

std::string joined_lines(const std::vector<std::string>& lines) {
    std::string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        joined += (i == 0 ? "" : "\n") + lines[i];
    }
    return joined;
}

/// The applied translation's texts, each to its original (whole texts, and list lines joined): a form made while a
/// translation is applied shows translated texts, and the engine must bind them to their originals, not take them
/// for new ones.
struct TShownOriginals {
    std::unordered_map<std::string, std::string> texts;
    std::unordered_map<std::string, std::vector<std::string>> lines;
};

TShownOriginals& shown_originals() {
    static TShownOriginals originals;
    return originals;
}

void refresh_shown_originals(const TTranslationEngine& engine) {
    TShownOriginals& shown = shown_originals();
    shown = {};
    for (const TlocalisedItemRef& tx : engine.NakedProvider()->translations(true)) {
        const TOriginalItemRef item = tx->original();
        if (item && tx->has_translation()) {
            shown.texts.try_emplace(tx->as_string(), item->as_string());
            shown.lines.try_emplace(joined_lines(tx->as_array()), item->as_array());
        }
    }
}

TPropertyValue as_original(TPropertyValue value) {
    const TShownOriginals& shown = shown_originals();
    if (auto* text = std::get_if<std::string>(&value)) {
        if (const auto found = shown.texts.find(*text); found != shown.texts.end()) {
            return found->second;
        }
    } else if (auto* lines = std::get_if<std::vector<std::string>>(&value)) {
        if (const auto found = shown.lines.find(joined_lines(*lines));
            found != shown.lines.end() && found->second.size() == lines->size()) {
            return found->second;
        }
    }
    return value;
}

class TQtReflected : public IReflectedObject {
public:
    explicit TQtReflected(QObject* object) : Fobject(object) {}

    [[nodiscard]] QObject* object() const { return Fobject.data(); }

    [[nodiscard]] std::string name() const override {
        return Fobject ? utf8_text(Fobject->objectName()) : std::string();
    }
    [[nodiscard]] std::string class_name() const override {
        return Fobject ? std::string(Fobject->metaObject()->className()) : std::string();
    }

    [[nodiscard]] IReflectedObjectRef parent() const override {
        if (!Fobject) {
            return nullptr;
        }
        // A window's parent is the window it belongs to, not its visual container.
        if (const auto* widget = qobject_cast<QWidget*>(Fobject.data()); widget != nullptr && widget->isWindow()) {
            return nullptr;
        }
        QObject* parent = Fobject->parent();
        while (parent != nullptr && is_qt_internal(parent)) {
            parent = parent->parent();
        }
        return reflect_qobject(parent);
    }

    [[nodiscard]] std::vector<IReflectedObjectRef> children() const override {
        std::vector<IReflectedObjectRef> found;
        if (Fobject) {
            collect(Fobject.data(), found);
        }
        return found;
    }

    [[nodiscard]] std::vector<std::string> property_names() const override {
        std::vector<std::string> names;
        for (const char* name :
             {"Text", "TextPrompt", "Caption", "Hint", "ShowHint", "HTMLText", "HTMLHint", "Items"}) {
            if (read(name)) {
                names.emplace_back(name);
            }
        }
        return names;
    }

    [[nodiscard]] std::optional<TPropertyValue> get_property(std::string_view name) const override {
        std::optional<TPropertyValue> value = read(name);
        if (!value || name == "ShowHint") {
            return value;
        }
        Fknown.try_emplace(std::string(name), *value);
        return as_original(std::move(*value));
    }

    bool set_property(std::string_view name, const TPropertyValue& value) override {
        const std::optional<TPropertyValue> current = read(name);
        if (!current || current->index() != value.index() || name == "ShowHint") {
            return false;
        }
        // The program wrote a live value over the fixed text since; that value stays.
        if (const auto known = Fknown.find(name); known != Fknown.end() && known->second != *current) {
            return false;
        }
        if (!write(name, value)) {
            return false;
        }
        if (std::optional<TPropertyValue> shown = read(name)) {
            Fknown.insert_or_assign(std::string(name), std::move(*shown));
        }
        return true;
    }

    void on_destroyed(std::function<void()> notice) override { Fnotices.push_back(std::move(notice)); }

    void destroyed() {
        for (const auto& notice : std::exchange(Fnotices, {})) {
            notice();
        }
    }

private:
    static void collect(QObject* object, std::vector<IReflectedObjectRef>& found) {
        for (QObject* child : object->children()) {
            if (is_qt_internal(child)) {
                // Qt's own containers (a tab widget's pages, a scroll area's viewport) hold the program's widgets.
                collect(child, found);
            } else if (child->isWidgetType() || qobject_cast<QAction*>(child) != nullptr) {
                found.push_back(reflect_qobject(child));
            }
        }
    }

    [[nodiscard]] std::optional<TPropertyValue> read(std::string_view name) const {
        QObject* object = Fobject.data();
        if (object == nullptr) {
            return std::nullopt;
        }
        const auto text = [](std::optional<std::string> value) -> std::optional<TPropertyValue> {
            return value ? std::optional<TPropertyValue>(std::move(*value)) : std::nullopt;
        };
        if (name == "Text") {
            return text(fixed_text(object));
        }
        if (name == "TextPrompt") {
            return text(placeholder(object));
        }
        if (name == "Caption") {
            const auto* widget = qobject_cast<QWidget*>(object);
            return widget != nullptr && widget->isWindow() ? text(utf8_text(widget->windowTitle())) : std::nullopt;
        }
        if (name == "Hint") {
            return text(hint(object));
        }
        if (name == "HTMLHint") {
            return text(html_hint(object));
        }
        if (name == "ShowHint") {
            const std::optional<std::string> tip = qobject_cast<HtmlLabel*>(object) ? html_hint(object) : hint(object);
            return tip ? std::optional<TPropertyValue>(!tip->empty()) : std::nullopt;
        }
        if (name == "HTMLText") {
            const auto* label = qobject_cast<HtmlLabel*>(object);
            return label != nullptr ? text(utf8_text(label->html())) : std::nullopt;
        }
        if (name == "Items") {
            std::optional<std::vector<std::string>> items = fixed_items(object);
            return items ? std::optional<TPropertyValue>(std::move(*items)) : std::nullopt;
        }
        return std::nullopt;
    }

    bool write(std::string_view name, const TPropertyValue& value) {
        QObject* object = Fobject.data();
        if (const auto* items = std::get_if<std::vector<std::string>>(&value)) {
            return name == "Items" && set_fixed_items(object, *items);
        }
        const auto* text = std::get_if<std::string>(&value);
        if (text == nullptr) {
            return false;
        }
        const QString q = qt_text(*text);
        if (name == "Text") {
            return set_fixed_text(object, q);
        }
        if (name == "TextPrompt") {
            return set_placeholder(object, q);
        }
        if (name == "HTMLText") {
            qobject_cast<HtmlLabel*>(object)->set_html(q);
            return true;
        }
        if (auto* widget = qobject_cast<QWidget*>(object)) {
            if (name == "Caption") {
                widget->setWindowTitle(q);
                return true;
            }
            if (name == "Hint" || name == "HTMLHint") {
                widget->setToolTip(q);
                return true;
            }
        }
        return false;
    }

    QPointer<QObject> Fobject;
    mutable std::map<std::string, TPropertyValue, std::less<>> Fknown;
    std::vector<std::function<void()>> Fnotices;
};

}  // namespace

/// A widget that decides itself whether its texts are translated: the engine asks it through its view.
class TQtTriggerReflected final : public TQtReflected, public IlocalisationTrigger {
public:
    TQtTriggerReflected(QObject* object, const IlocalisationTrigger& trigger)
        : TQtReflected(object), Ftrigger(&trigger) {}
    [[nodiscard]] bool is_localisable() const override { return object() != nullptr && Ftrigger->is_localisable(); }

private:
    const IlocalisationTrigger* Ftrigger;
};

IReflectedObjectRef reflect_qobject(QObject* object) {
    if (object == nullptr) {
        return nullptr;
    }
    auto& objects = registry();
    if (const auto found = objects.find(object); found != objects.end()) {
        return found->second;
    }
    const auto* trigger = dynamic_cast<const IlocalisationTrigger*>(object);
    const std::shared_ptr<TQtReflected> made = trigger != nullptr
                                                   ? std::make_shared<TQtTriggerReflected>(object, *trigger)
                                                   : std::make_shared<TQtReflected>(object);
    objects.emplace(object, made);
    QObject::connect(object, &QObject::destroyed, [object] {
        auto& all = registry();
        if (const auto found = all.find(object); found != all.end()) {
            const std::shared_ptr<TQtReflected> gone = found->second;
            all.erase(found);
            gone->destroyed();
        }
    });
    return made;
}

QObject* reflected_qobject(const IReflectedObject* object) {
    const auto* reflected = dynamic_cast<const TQtReflected*>(object);
    return reflected != nullptr ? reflected->object() : nullptr;
}

namespace {

/// Controls that show live values, or lists that the code fills with translated texts, rather than fixed texts of
/// their own: capturing them would make new originals of values at every start.
std::set<std::string, TNoCaseLess> not_localised_paths() {
    return {
        "ZorvDownloaderMainForm.Caption",
        "ZorvDownloaderMainForm.RootLayout.QuickSettings.QuickResolution.Items",
        "ZorvDownloaderMainForm.RootLayout.QuickSettings.QuickProfile.Items",
        "TSettingsForm.OuterFrame.CbSettingLevel.Items",
        "TSettingsForm.OuterFrame.SettingsSplitter.LayoutSearch.LBSearch",
        "UpdateInProgressForm.LabelUpdateInProgress.Text",
        "UpdateInProgressForm.LabelUpdateVersionName.Text",
        "UpdateInProgressForm.LabelPleaseWait.Text",
    };
}

}  // namespace

std::shared_ptr<TTranslationEngine> get_window_translation_engine() {
    static const std::shared_ptr<TTranslationEngine> engine = [] {
        auto made =
            TTranslationEngine::Create([](std::function<void()> work) { (void)post_to_main_thread(std::move(work)); });
        made->capture.SetApplication();
        made->originals().folder_path = translation_folder();
        made->originals().soft_name = std::string(default_soft_name);
        made->originals().sensitive_key = std::string(default_sensitive_key);
        (void)made->originals().load_originals_json(embedded_originals_json, false);
        made->not_localised = not_localised_paths();
        made->OnTranslationAfterApply = [engine = std::weak_ptr(made)](const ITranslationRef&, bool) {
            if (const auto alive = engine.lock()) {
                refresh_shown_originals(*alive);
            }
        };
        return made;
    }();
    return engine;
}

void crawl_windows(const std::vector<QObject*>& windows) {
    std::vector<IReflectedObjectRef> reflected;
    for (QObject* window : windows) {
        if (window != nullptr) {
            reflected.push_back(reflect_qobject(window));
        }
    }
    const std::shared_ptr<TTranslationEngine> engine = get_window_translation_engine();
    refresh_shown_originals(*engine);
    engine->crawl_application(reflected);
    // A translation applied before the crawl reaches the new bindings too.
    for (const IReflectedObjectRef& window : reflected) {
        (void)engine->localise_control(window);
    }
}

void measure_items_again(QComboBox& box) {
    // A change of style is what makes the box forget both of its measures, the preferred and the least one.
    QEvent restyled(QEvent::StyleChange);
    QCoreApplication::sendEvent(&box, &restyled);
    box.updateGeometry();
}

void localise_window(QObject* window) {
    refresh_shown_originals(*get_window_translation_engine());
    (void)get_window_translation_engine()->localise_control(reflect_qobject(window));
}

}  // namespace zorv
