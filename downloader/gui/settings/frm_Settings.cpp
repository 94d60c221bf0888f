#include "downloader/gui/settings/frm_Settings.hpp"

#include <algorithm>
#include <array>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWindow>

#include "core/base/core_interfaces.hpp"
#include "core/base/regex.hpp"
#include "core/base/strings.hpp"
#include "downloader/gui/dialogs/frm_credentials.hpp"
#include "downloader/gui/widgets/gui.icons.hpp"
#include "downloader/gui/widgets/gui.localisation_qt.hpp"
#include "downloader/gui/widgets/gui.qt_executor.hpp"
#include "downloader/gui/widgets/gui.text.hpp"
#include "downloader/gui/widgets/gui.theme.hpp"
#include "downloader/localisation/localisation.parser.hpp"
#include "downloader/settings/appsettings.choices.hpp"
#include "downloader/settings/appsettings.gui_adapter.hpp"
#include "downloader/settings/appsettings.store.hpp"
#include "downloader/settings/utils.tvalue.hpp"

namespace zorv {

namespace {

constexpr std::array<const char*, 4> level_names = {ZORV_TX("Basic"), ZORV_TX("Intermediate"), ZORV_TX("Advanced"),
                                                    ZORV_TX("Expert")};

}  // namespace

TSettingsForm::TSettingsForm(QWidget* parent, TSettingsFormServices services)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), Fservices(std::move(services)) {
    setObjectName("TSettingsForm");
    setWindowTitle(tr_("Preferences"));
    setModal(true);
    if (!Fservices.gui.edit_global) {
        // The program's credentials window, over this one, edits the list of the credential row.
        Fservices.gui.edit_global = [this](std::vector<TCredentialHandler>& list, std::int32_t index,
                                           std::string_view match_str) {
            TCredentialsForm credentials(this, nullptr);
            return credentials.edit_global(list, index, match_str);
        };
    }
    build();
}

TSettingsForm::~TSettingsForm() = default;

void TSettingsForm::build() {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    auto* outer = new QFrame(this);
    outer->setObjectName("OuterFrame");
    Theme::set_style_lookup(*outer, "OuterFrameStyle");
    root->addWidget(outer);
    auto* layout = new QVBoxLayout(outer);
    layout->setObjectName("FormLayout");
    layout->setContentsMargins(px(16), px(16), px(16), px(16));
    layout->setSpacing(px(12));

    auto* header = new QHBoxLayout();
    header->setSpacing(px(8));
    auto* icon = new QLabel(outer);
    icon->setPixmap(themed_pixmap("settings", px(24), EThemeColor::accent, devicePixelRatioF()));
    LbSettingsTitle = new QLabel(tr_("Preferences"), outer);
    LbSettingsTitle->setObjectName("LbSettingsTitle");
    Theme::set_heading_font(*LbSettingsTitle, 1.4);
    header->addWidget(icon);
    header->addWidget(LbSettingsTitle, 1);
    layout->addLayout(header);

    SettingsSplitter = new QSplitter(Qt::Horizontal, outer);
    SettingsSplitter->setObjectName("SettingsSplitter");
    SettingsSplitter->setChildrenCollapsible(false);
    auto* left = new QWidget(SettingsSplitter);
    left->setObjectName("LayoutSearch");
    left->setMinimumWidth(px(20));
    auto* left_layout = new QVBoxLayout(left);
    left_layout->setContentsMargins(0, 0, px(8), 0);
    left_layout->setSpacing(px(8));
    EditSearch = new QLineEdit(left);
    EditSearch->setObjectName("EditSearch");
    EditSearch->setPlaceholderText(tr_("search in settings"));
    EditSearch->setAccessibleName(tr_("search in settings"));
    EditSearch->setClearButtonEnabled(true);
    build_search_menu();
    LBSearch = new QListWidget(left);
    LBSearch->setObjectName("LBSearch");
    LBSearch->setAccessibleName(tr_("Setting groups"));
    LBSearch->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    LBSearch->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    left_layout->addWidget(EditSearch);
    left_layout->addWidget(LBSearch, 1);
    LBSettings = new QListWidget(SettingsSplitter);
    LBSettings->setObjectName("LBSettings");
    LBSettings->setAccessibleName(tr_("Settings"));
    LBSettings->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    LBSettings->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    LBSettings->setSelectionMode(QAbstractItemView::SingleSelection);
    LBSettings->verticalScrollBar()->setSingleStep(px(24));
    // The rows draw their own cards: the items themselves take no padding. Only these two lists: a plain item
    // rule would reach the lists inside the rows too.
    for (QListWidget* list : {LBSearch, LBSettings}) {
        list->setStyleSheet(QStringLiteral("QListWidget#%1::item { padding: 0px; }").arg(list->objectName()));
    }
    SettingsSplitter->addWidget(left);
    SettingsSplitter->addWidget(LBSettings);
    SettingsSplitter->setStretchFactor(1, 1);
    SettingsSplitter->setSizes({px(208), px(632)});
    layout->addWidget(SettingsSplitter, 1);

    auto* buttons = new QHBoxLayout();
    buttons->setObjectName("ButtonsLayout");
    buttons->setSpacing(px(8));
    BtReset = new QPushButton(tr_("Reset To Defaults"), outer);
    BtReset->setObjectName("BtReset");
    Theme::set_style_lookup(*BtReset, "ButtonStyleAction2Zorv");
    auto* level_label = new QLabel(tr_("Settings level"), outer);
    level_label->setObjectName("LabelUserLevel");
    CbSettingLevel = new QComboBox(outer);
    CbSettingLevel->setObjectName("CbSettingLevel");
    CbSettingLevel->setAccessibleName(tr_("Settings level"));
    for (const char* level : level_names) {
        CbSettingLevel->addItem(tr_(level));
    }
    level_label->setBuddy(CbSettingLevel);
    BtCancel = new QPushButton(tr_("Cancel"), outer);
    BtCancel->setObjectName("BtCancel");
    Theme::set_style_lookup(*BtCancel, "ButtonStyleActionNoZorv");
    BtApply = new QPushButton(tr_("Apply"), outer);
    BtApply->setObjectName("BtApply");
    Theme::set_style_lookup(*BtApply, "ButtonStyleAction2Zorv");
    BtOk = new QPushButton(tr_("Ok"), outer);
    BtOk->setObjectName("BtOk");
    BtOk->setDefault(true);
    Theme::set_style_lookup(*BtOk, "ButtonStyleAction1Zorv");
    // Ok stays the one default button: a focused Apply or Cancel would otherwise take the accent and Enter.
    for (QPushButton* button : {BtReset, BtCancel, BtApply}) {
        button->setAutoDefault(false);
    }
    buttons->addWidget(BtReset);
    buttons->addSpacing(px(16));
    buttons->addWidget(level_label);
    buttons->addWidget(CbSettingLevel);
    // The warning about settings to check: nothing collects such settings yet, so it stays hidden. Its texts are
    // there for the translators all the same.
    auto* problem = new QWidget(outer);
    problem->setObjectName("LayoutProblem");
    auto* problem_row = new QHBoxLayout(problem);
    problem_row->setContentsMargins(0, 0, 0, 0);
    problem_row->setSpacing(px(8));
    auto* picture = new QLabel(problem);
    picture->setObjectName("ImgProblem");
    picture->setPixmap(themed_pixmap("warning", 16, EThemeColor::warning, devicePixelRatioF()));
    auto* warning = new QLabel(tr_("%d setting(s) must be checked."), problem);
    warning->setObjectName("LblWarn");
    auto* inspect = new QPushButton(tr_("Verify"), problem);
    inspect->setObjectName("BtInspect");
    problem_row->addWidget(picture);
    problem_row->addWidget(warning);
    problem_row->addWidget(inspect);
    problem->hide();
    buttons->addWidget(problem);
    buttons->addStretch(1);
    buttons->addWidget(BtCancel);
    buttons->addWidget(BtApply);
    buttons->addWidget(BtOk);
    layout->addLayout(buttons);
    // The window has no frame of its own: a press on its free space moves it.
    Theme::enable_window_drag(*outer);

    connect(BtOk, &QPushButton::clicked, this, [this] { done(1); });
    connect(BtCancel, &QPushButton::clicked, this, [this] { done(2); });
    connect(BtApply, &QPushButton::clicked, this, [this] { BtApplyClick(); });
    connect(BtReset, &QPushButton::clicked, this, [this] { BtResetClick(); });
    connect(CbSettingLevel, &QComboBox::activated, this, [this](int index) { CbSettingLevelChange(index); });
    QSize size(px(840), px(504));
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        size = size.boundedTo(screen->availableGeometry().size() * 9 / 10);
    }
    resize(size);
}

void TSettingsForm::build_search_menu() {
    DefaultEditPopupMenu = new QMenu(this);
    DefaultEditPopupMenu->setObjectName("DefaultEditPopupMenu");
    struct TItem {
        const char* name;
        const char* text;
        QKeySequence keys;
        void (*act)(QLineEdit& edit);
    };
    const std::array<TItem, 5> items{{
        {"MenuCut", ZORV_TX("Cut"), QKeySequence(Qt::CTRL | Qt::Key_X), [](QLineEdit& edit) { edit.cut(); }},
        {"MenuCopy", ZORV_TX("Copy"), QKeySequence(Qt::CTRL | Qt::Key_C), [](QLineEdit& edit) { edit.copy(); }},
        {"MenuPaste", ZORV_TX("Paste"), QKeySequence(Qt::CTRL | Qt::Key_V), [](QLineEdit& edit) { edit.paste(); }},
        {"MenuSelectAll", ZORV_TX("Select all"), QKeySequence(Qt::CTRL | Qt::Key_A),
         [](QLineEdit& edit) { edit.selectAll(); }},
        {"MenuClear", ZORV_TX("Clear"), QKeySequence(Qt::CTRL | Qt::Key_E), [](QLineEdit& edit) { edit.clear(); }},
    }};
    for (const TItem& item : items) {
        auto* action = new QAction(tr_(item.text), DefaultEditPopupMenu);
        action->setObjectName(item.name);
        action->setShortcut(item.keys);
        connect(action, &QAction::triggered, EditSearch, [edit = EditSearch, act = item.act] { act(*edit); });
        DefaultEditPopupMenu->addAction(action);
    }
    // The box's own keys do the rest. Ctrl+E, the box's end of line on this desktop, clears it as the menu says.
    EditSearch->installEventFilter(this);
    EditSearch->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(EditSearch, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const bool selected = EditSearch->hasSelectedText();
        const bool filled = !EditSearch->text().isEmpty();
        DefaultEditPopupMenu->findChild<QAction*>("MenuCut")->setEnabled(selected);
        DefaultEditPopupMenu->findChild<QAction*>("MenuCopy")->setEnabled(selected);
        DefaultEditPopupMenu->findChild<QAction*>("MenuSelectAll")->setEnabled(filled);
        DefaultEditPopupMenu->findChild<QAction*>("MenuClear")->setEnabled(filled);
        DefaultEditPopupMenu->popup(EditSearch->mapToGlobal(at));
    });
}

bool TSettingsForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == EditSearch && (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_E && key->modifiers() == Qt::ControlModifier) {
            if (event->type() == QEvent::KeyPress) {
                EditSearch->clear();
            }
            event->accept();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TSettingsForm::first_execute() {
    const IAppSettingsRef store = get_app_settings();
    // The hooks first: building the rows already asks the language list for its choices.
    IAppSettingRef setting;
    IOptionChoicesRef choices;
    if (store->setting_find("lang_langid", setting) && setting->have_choices(choices)) {
        choices->set_on_choices_update([this](const IOptionChoicesRef& list) { refresh_language_list(list); });
        choices->set_on_choices_request_refresh([this](const IOptionChoicesRef&) { request_translation_list(); });
    }
    if (store->setting_find("lang_translator_id", setting)) {
        setting->set_on_exit_value_editor([this](const IAppSettingRef&, const IAppSettingGuiAdapterRef&,
                                                 const IAppSettingValueReadWriteRef&,
                                                 EAppSettingAcceptState&) { translator_id_left(); });
    }
    if (store->setting_find("fragment_blacklist", setting)) {
        setting->set_on_array_value_tracking([](const IAppSettingRef&, const IAppSettingGuiAdapterRef& gui,
                                                std::int32_t, const TValue&, TValue& new_value,
                                                EAppSettingValueSetResult& value_accept,
                                                EAppSettingAcceptState& accept) {
            std::string error;
            if (Regex::compile(tvalue_as_text(new_value), {RegexOption::ignore_case, RegexOption::dot_all}, &error)) {
                if (gui) {
                    gui->set_description({});
                }
                accept = EAppSettingAcceptState::acceptstate_ok;
                return;
            }
            if (gui) {
                gui->set_description(translate_fmt("Invalid regular expression: %s.</br>It will be ignored", error));
            }
            value_accept = EAppSettingValueSetResult::valueset_reject;
            accept = EAppSettingAcceptState::acceptstate_warn;
        });
    }
    FAdapter = std::make_unique<TAppSettingsGUIAdapter>(store, EditSearch, LBSearch, LBSettings, Fservices.gui);
}

bool TSettingsForm::Execute(std::shared_ptr<IDownloadRepository> repository) {
    FRepo = std::move(repository);
    Fapplied = false;
    Fconfirmed = false;
    const IAppSettingsRef store = get_app_settings();
    // The rows are wired to the editing pass that is running when they are built: a later pass starts from the
    // current values again. The first opening builds them once, after the editing started.
    if (FAdapter) {
        if (!FAdapter->start_edit_settings()) {
            return false;
        }
        FAdapter->generate_settings_gui();
    } else {
        if (!store->editing_start()) {
            return false;
        }
        // Laid out at its size first, so that the rows are measured once, at the editor list's own width.
        layout()->activate();
        first_execute();
    }
    CbSettingLevel->setCurrentIndex(static_cast<int>(store->settings_expertise()));
    // Each opening starts at the top, whichever control had the keyboard when the window last closed.
    EditSearch->setFocus(Qt::OtherFocusReason);
    const int result = exec();
    (void)FAdapter->end_edit_settings(result != 1);
    apply_update_rule();
    Fconfirmed = result == 1;
    return Fconfirmed;
}

void TSettingsForm::BtApplyClick() {
    if (get_app_settings()->editing_apply()) {
        Fapplied = true;
        apply_update_rule();
    }
}

void TSettingsForm::BtResetClick() {
    Fapplied = get_app_settings()->editing_set_defaults() || Fapplied;
    if (FAdapter) {
        FAdapter->generate_settings_gui();
    }
}

void TSettingsForm::CbSettingLevelChange(int index) {
    const auto level = static_cast<EAppSettingExpertise>(std::clamp(index, 0, 3));
    get_app_settings()->set_settings_expertise(level);
    get_app_settings()->refresh_visibility();
}

void TSettingsForm::apply_update_rule() {
    const std::shared_ptr<IOnlineBundle> bundle = Fservices.updater_bundle ? Fservices.updater_bundle() : nullptr;
    if (!bundle) {
        return;
    }
    std::vector<TValue> values;
    const std::vector<std::string> names{"update_rule", "search_beta"};
    if (get_app_settings()->settings_tvalues(names, values) != 2 || values.size() != 2) {
        return;
    }
    TVersionSet versions{TVersionStatus::version_release};
    if (tvalue_as_bool(values[1])) {
        versions =
            TVersionSet{TVersionStatus::version_beta, TVersionStatus::version_rc, TVersionStatus::version_release};
    }
    const auto ordinal = tvalue_to_ordinal(values[0]);
    const auto rule = ordinal ? enum_from_ordinal<TAutoUpdateRules>(*ordinal) : std::nullopt;
    if (!rule) {
        return;
    }
    if (bundle->is_search_advised(*rule, versions, true) && bundle->reset()) {
        (void)bundle->start_check_update_avail(EUpdateCheckFlavor::updatecheck_software);
    }
}

void TSettingsForm::refresh_language_list(const IOptionChoicesRef& list) {
    list->reset_available();
    const ITranslationParserRef parser = get_translation_parser();
    const auto full = std::dynamic_pointer_cast<TTranslationParser>(parser);
    if (full) {
        for (const TTranslationAvailable& entry : full->availables()) {
            const std::string key = entry.get_key();
            IOptionChoiceRef existing;
            if (key.empty() || list->find_choice_by_name(key, existing, false)) {
                continue;
            }
            const IOptionChoiceRef choice = list->new_choice_with_value(key, TValue::from(key), "");
            choice->set_choice_order(entry.get_score());
            if (entry.lang) {
                choice->set_choice_locale(entry.lang->language_code());
            }
            const IAppSettingGuiAdapterRef row = new_gui_adapter(nullptr);
            row->set_title(entry.get_display_text());
            row->set_hint(entry.get_display_text());
            choice->set_gui_adapter(row);
        }
    }
    list->set_sorted(true);
    IOptionChoiceRef fallback;
    if (!list->find_choice_by_name("default", fallback, false) || !fallback) {
        return;
    }
    IAppSettingGuiAdapterRef row;
    if (!fallback->have_gui_adapter(row) || !row) {
        row = new_gui_adapter(nullptr);
        fallback->set_gui_adapter(row);
    }
    const auto international = get_international();
    const ILocaleRef user = international ? international->user_default() : nullptr;
    TTranslationAvailable found;
    if (full && user && full->is_available(user, found) && found.lang) {
        const std::string code = found.lang->language_code();
        fallback->set_choice_name(code + "|public");
        fallback->set_choice_locale(code);
        row->set_title(translate_fmt("System language (%s)", user->display_loc()));
        row->set_hint(user->display_loc());
    } else {
        fallback->set_choice_name("en-US|public");
        fallback->set_choice_locale("en-US");
        row->set_title(translate("Software language (English, United States)"));
        row->set_hint("English, United States");
    }
}

void TSettingsForm::request_translation_list() {
    IAppSettingRef setting;
    std::string id;
    if (get_app_settings()->setting_find("lang_translator_id", setting)) {
        id = setting->is_editing_value() ? setting->edit_value()->as_string() : setting->current_value()->as_string();
    }
    if (const auto parser = std::dynamic_pointer_cast<TTranslationParser>(get_translation_parser())) {
        (void)parser->start_list_op(ETranslationSource::txsrc_online, id);
    }
}

void TSettingsForm::translator_id_left() {
    IAppSettingRef setting;
    if (!get_app_settings()->setting_find("lang_translator_id", setting) || !setting->is_editing_value()) {
        return;
    }
    const IAppSettingValueReadWriteRef value = setting->edit_value();
    if (!value || !value->is_changed() || value->as_string().size() <= 3 || !FAdapter) {
        return;
    }
    QWidget* row = FAdapter->edit_widget_of("lang_langid");
    QWidget* refresh = row != nullptr ? find_style_element(*row, "BtRefresh") : nullptr;
    if (refresh != nullptr) {
        ShowBubble(tr_("Please click here to refresh the list of available translations"), refresh, 80, -80);
    }
}

void TSettingsForm::do_translation_list_changed(const std::vector<TTranslationAvailable>& list) {
    IAppSettingRef translator;
    IAppSettingGuiAdapterRef translator_row;
    QString message;
    std::string target_setting;
    if (get_app_settings()->setting_find("lang_translator_id", translator) &&
        translator->have_gui_adapter(translator_row) && translator_row) {
        message =
            translation_list_message(list, translator->is_editing_value() ? translator->edit_value()->as_string()
                                                                          : translator->current_value()->as_string());
        target_setting = "lang_translator_id";
    }
    IAppSettingRef language;
    IAppSettingGuiAdapterRef language_row;
    const bool have_language = get_app_settings()->setting_find("lang_langid", language) &&
                               language->have_gui_adapter(language_row) && language_row;
    if (have_language) {
        target_setting = "lang_langid";
    }
    if (target_setting.empty()) {
        return;
    }
    post_to(*this, [this, message, target_setting] {
        if (isVisible() && FAdapter) {
            ShowBubble(message, FAdapter->edit_widget_of(target_setting), 80, -80);
        }
    });
    if (have_language) {
        language_row->refresh_gui(false);
    }
}

void TSettingsForm::handle_translation_changed() {
    // The levels' names are the program's own texts, not the window's: they follow the translation here.
    for (int index = 0; index < CbSettingLevel->count() && index < std::ssize(level_names); ++index) {
        CbSettingLevel->setItemText(index, tr_(level_names[static_cast<std::size_t>(index)]));
    }
    measure_items_again(*CbSettingLevel);
    if (!FAdapter) {
        return;
    }
    LBSearch->setEnabled(false);
    LBSettings->setEnabled(false);
    try {
        FAdapter->generate_settings_gui();
    } catch (...) {
        LBSearch->setEnabled(true);
        LBSettings->setEnabled(true);
        throw;
    }
    LBSearch->setEnabled(true);
    LBSettings->setEnabled(true);
}

QString TSettingsForm::translation_list_message(const std::vector<TTranslationAvailable>& list,
                                                std::string_view translator_id) {
    QString message = qt_text(translate_fmt("%d translation(s) available.", static_cast<std::int32_t>(list.size())));
    const std::string id(trim(translator_id));
    if (!id.empty()) {
        const auto count = std::count_if(list.begin(), list.end(),
                                         [&id](const TTranslationAvailable& entry) { return entry.channel == id; });
        message += "\n" + qt_text(translate_fmt("Found %d from \"%s\"", static_cast<std::int32_t>(count), id));
    }
    return message;
}

double TSettingsForm::bubble_duration(const QString& text) {
    return std::clamp(static_cast<double>(text.size()) / 6.0, 4.0, 20.0);
}

void TSettingsForm::ShowBubble(const QString& text, QWidget* source, int horizontal_offset, int vertical_offset) {
    if (PopupBubble == nullptr) {
        PopupBubble = new QLabel(this, Qt::ToolTip | Qt::FramelessWindowHint);
        PopupBubble->setObjectName("PnlBubble");
        PopupBubble->setWordWrap(true);
        PopupBubble->setTextFormat(Qt::PlainText);
        PopupBubble->setMaximumWidth(px(260));
        Theme::set_style_lookup(*PopupBubble, "Phylactere");
        PopupBubble->setStyleSheet(QStringLiteral("#PnlBubble { background: %1; color: %2; border-radius: %3px; "
                                                  "padding: %4px; }")
                                       .arg(theme().color(EThemeColor::accent).name(),
                                            theme().color(EThemeColor::accent_text).name(), QString::number(px(8)),
                                            QString::number(px(12))));
    }
    if (Ffade != nullptr) {
        Ffade->stop();
        delete Ffade.data();
    }
    PopupBubble->setText(text);
    PopupBubble->adjustSize();
    QWidget* anchor = source != nullptr ? source : this;
    const QPoint centre = anchor->mapToGlobal(anchor->rect().center());
    PopupBubble->move(centre + QPoint(px(horizontal_offset), px(vertical_offset)) -
                      QPoint(PopupBubble->width() / 2, PopupBubble->height() / 2));
    PopupBubble->setWindowOpacity(1.0);
    PopupBubble->show();
    // Fully shown until the last second of its time, which fades it out.
    const double seconds = bubble_duration(text);
    auto* fade = new QVariantAnimation(PopupBubble);
    fade->setDuration(static_cast<int>(seconds * 1000));
    fade->setStartValue(0.0);
    fade->setEndValue(seconds);
    connect(fade, &QVariantAnimation::valueChanged, PopupBubble, [bubble = PopupBubble, seconds](const QVariant& v) {
        bubble->setWindowOpacity(std::clamp(seconds - v.toDouble(), 0.0, 1.0));
    });
    connect(fade, &QVariantAnimation::finished, PopupBubble, [bubble = PopupBubble] { bubble->hide(); });
    Ffade = fade;
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

bool TSettingsForm::focusNextPrevChild(bool next) {
    if (FAdapter) {
        if (QWidget* target = FAdapter->next_focus(*this, QApplication::focusWidget(), next)) {
            target->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    }
    return QDialog::focusNextPrevChild(next);
}

void TSettingsForm::setVisible(bool visible) {
    if (visible && !isVisible()) {
        QSize size = this->size();
        if (!Fsized) {
            // The first time, as tall as the screen allows for the long list of settings and wide enough for its
            // rows; later the size the user gave it stays.
            Fsized = true;
            const QScreen* screen = parentWidget() != nullptr ? parentWidget()->window()->screen() : this->screen();
            if (screen != nullptr) {
                const QSize room = screen->availableGeometry().size();
                const QSize wanted(std::max({width(), sizeHint().width(), px(960)}), room.height() * 17 / 20);
                size = wanted.boundedTo(room * 9 / 10).expandedTo(minimumSizeHint());
                resize(size);
            }
        }
        if (parentWidget() != nullptr) {
            // Over the middle of its window, and whole on the screen.
            QPoint place = parentWidget()->window()->geometry().center() - QRect(QPoint(), size).center();
            if (const QScreen* screen = parentWidget()->window()->screen()) {
                const QRect room = screen->availableGeometry();
                place.setX(std::clamp(place.x(), room.left(), std::max(room.left(), room.right() + 1 - size.width())));
                place.setY(std::clamp(place.y(), room.top(), std::max(room.top(), room.bottom() + 1 - size.height())));
            }
            move(place);
        }
    }
    QDialog::setVisible(visible);
}

}  // namespace zorv
