#include "downloader/gui/settings/appsettings.gui_qt.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QEasingCurve>
#include <QEvent>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSpacerItem>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "core/base/core_interfaces.hpp"
#include "core/base/strings.hpp"
#include "core/base/task_group.hpp"
#include "core/net/network.services.hpp"
#include "core/os/os.utils.shell.hpp"
#include "core/path/path.utils.known_folders.hpp"
#include "downloader/gui/logic/appsettings.folder_check.hpp"
#include "downloader/gui/logic/frame_credential_editor.model.hpp"
#include "downloader/gui/logic/gui.main_thread.hpp"
#include "downloader/gui/widgets/gui.flags_qt.hpp"
#include "downloader/gui/widgets/gui.html_label.hpp"
#include "downloader/gui/widgets/gui.icons.hpp"
#include "downloader/gui/widgets/gui.qt_executor.hpp"
#include "downloader/gui/widgets/gui.styled_controls.hpp"
#include "downloader/gui/widgets/gui.text.hpp"
#include "downloader/gui/widgets/gui.theme.hpp"
#include "downloader/localisation/localisation.services.hpp"
#include "downloader/settings/appsettings.choices.hpp"
#include "downloader/settings/appsettings.gui_adapter.hpp"
#include "downloader/settings/utils.tvalue.hpp"
#include "downloader/settings/zorv_settings.declaration.hpp"

namespace zorv {

namespace {

// The declared icon names drawn with the program's icon family.
constexpr std::pair<std::string_view, std::string_view> setting_icons[] = {
    {"IconAdblock", "error"},
    {"IconAllowBeta", "update"},
    {"IconAnim", "play"},
    {"IconAudioNormalize", "music"},
    {"IconAutoStart", "play"},
    {"IconAutoSub", "subtitles"},
    {"IconConversionProfile", "film"},
    {"IconCookie", "key"},
    {"IconCredential", "key"},
    {"IconCustomTranslation", "link"},
    {"IconDownload", "download"},
    {"IconDownloadMax", "download"},
    {"IconFilter", "search"},
    {"IconGroupAccessibility", "info"},
    {"IconGroupAppearance", "settings"},
    {"IconGroupConversion", "film"},
    {"IconGroupUpdate", "update"},
    {"IconHeuristic", "radar"},
    {"IconLang", "info"},
    {"IconMaxAnalysis", "search"},
    {"IconMaxConversion", "film"},
    {"IconMinimumSize", "radar"},
    {"IconOutputFolder", "folder"},
    {"IconPlaylist", "playlist"},
    {"IconPreferSpeed", "download"},
    {"IconPurgeFinished", "trash"},
    {"IconRadar", "radar"},
    {"IconRedownload", "retry"},
    {"IconSkia", "settings"},
    {"IconSubtitleLang", "subtitles"},
    {"IconTargetResolution", "film"},
    {"IconUpdateRule", "update"},
    {"IconVisualScale", "search"},
    {"IconVisualTheme", "settings"},
    {"IconWorkingFolder", "folder"},
};

[[nodiscard]] std::string_view icon_file(std::string_view style) {
    for (const auto& [name, file] : setting_icons) {
        if (equals_nocase(name, style)) {
            return file;
        }
    }
    return has_icon(ascii_lower(style)) ? std::string_view() : "settings";
}

/// The card of a setting row; "ErrorFrame" shows the accept state as its border and fill.
class TErrorFrame final : public QFrame {
public:
    explicit TErrorFrame(QWidget* parent) : QFrame(parent) {
        setObjectName("ErrorFrame");
        restyle();
    }
    void set_shown(bool shown) {
        shown_ = shown;
        restyle();
    }
    void set_fill(std::uint32_t argb) {
        fill_ = argb;
        restyle();
    }
    void set_stroke(std::uint32_t argb) {
        stroke_ = argb;
        restyle();
    }
    [[nodiscard]] bool shown() const noexcept { return shown_; }
    [[nodiscard]] std::uint32_t stroke() const noexcept { return stroke_; }

protected:
    void changeEvent(QEvent* event) override {
        QFrame::changeEvent(event);
        if (event->type() == QEvent::PaletteChange) {
            restyle();
        }
    }

private:
    void restyle() {
        const QColor border = shown_ ? QColor::fromRgba(stroke_) : theme().color(EThemeColor::border);
        QColor fill = theme().color(EThemeColor::surface);
        if (shown_) {
            // The state's tint over the card. The given fills are pale colours for a light card: on a dark one
            // a little of the border's colour reads instead.
            const QColor tint = theme().is_dark() ? QColor::fromRgba(stroke_) : QColor::fromRgba(fill_);
            const double a = theme().is_dark() ? 0.14 : tint.alphaF();
            fill =
                QColor::fromRgbF(fill.redF() * (1 - a) + tint.redF() * a, fill.greenF() * (1 - a) + tint.greenF() * a,
                                 fill.blueF() * (1 - a) + tint.blueF() * a);
        }
        const QString sheet =
            QStringLiteral("#ErrorFrame { border: %1px solid %2; border-radius: %3px; background: %4; }")
                .arg(shown_ ? px(2) : px(1))
                .arg(border.name(), QString::number(px(8)), fill.name());
        // A new style sheet changes the palette, which calls this again.
        if (sheet != styleSheet()) {
            setStyleSheet(sheet);
        }
    }

    bool shown_ = false;
    std::uint32_t fill_ = 0;
    std::uint32_t stroke_ = 0;
};

/// Unfocused combo and spin boxes leave the wheel to the list, which scrolls.
class TWheelGuard final : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Wheel) {
            if (auto* widget = qobject_cast<QWidget*>(watched); widget != nullptr && !widget->hasFocus()) {
                event->ignore();
                return true;
            }
        }
        return false;
    }
};

void guard_wheel(QWidget* widget) {
    widget->setFocusPolicy(Qt::StrongFocus);
    widget->installEventFilter(new TWheelGuard(widget));
}

/// Tells a setting when one of its controls takes and loses the focus; a drop-down that opens or closes does not
/// count, as the focus stays with its box.
class TEditorFocus final : public QObject {
public:
    TEditorFocus(QWidget* control, std::function<void()> entered, std::function<void()> left)
        : QObject(control), entered_(std::move(entered)), left_(std::move(left)) {
        control->installEventFilter(this);
    }
    bool eventFilter(QObject* /*watched*/, QEvent* event) override {
        const auto type = event->type();
        if ((type == QEvent::FocusIn || type == QEvent::FocusOut) &&
            static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason) {
            const std::function<void()>& step = type == QEvent::FocusIn ? entered_ : left_;
            if (step) {
                step();
            }
        }
        return false;
    }

private:
    std::function<void()> entered_;
    std::function<void()> left_;
};

/// The setting hears when the user enters and leaves `control`.
void report_focus(QWidget* control, const std::weak_ptr<IAppSetting>& setting) {
    (void)new TEditorFocus(
        control,
        [setting] {
            if (const auto living = setting.lock()) {
                living->enter_value_editor();
            }
        },
        [setting] {
            if (const auto living = setting.lock()) {
                living->exit_value_editor();
            }
        });
}

[[nodiscard]] QToolButton* tool_button(QWidget* parent, const char* name, std::string_view icon, const char* tip) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setIcon(themed_icon(icon, EThemeColor::text_muted));
    button->setIconSize(theme().icon_size(16));
    button->setToolTip(tr_(tip));
    button->setAccessibleName(tr_(tip));
    button->setAutoRaise(true);
    return button;
}

/// A list of the two-list selector. A drag starts with the left button or with the right one (the toolkit's views
/// drag with any button) and carries the list it comes from. The selected list takes entries from either list of its
/// row (reordering its own); the available list takes the selected list's entries only, which its row then puts at its
/// end.
class TSelectorList final : public QListWidget {
public:
    static constexpr const char* origin_format = "application/x-zorv-selector-origin";

    using QListWidget::QListWidget;

    /// `partner` is the row's other list; `foreign_drop` moves the partner's dragged entries in, else the toolkit's
    /// drop places them. With `takes_own` the list takes its own entries too.
    void pair(TSelectorList* partner, bool takes_own, std::function<void()> foreign_drop) {
        partner_ = partner;
        takes_own_ = takes_own;
        foreign_drop_ = std::move(foreign_drop);
    }

protected:
    [[nodiscard]] QMimeData* mimeData(const QList<QListWidgetItem*>& items) const override {
        QMimeData* data = QListWidget::mimeData(items);
        if (data != nullptr) {
            data->setData(origin_format, origin_of(this));
        }
        return data;
    }

    void dragEnterEvent(QDragEnterEvent* event) override {
        if (!takes(*event)) {
            event->ignore();
            return;
        }
        QListWidget::dragEnterEvent(event);
        if (foreign_drop_ && from_partner(*event)) {
            event->accept();
        }
    }
    void dragMoveEvent(QDragMoveEvent* event) override {
        if (!takes(*event)) {
            event->ignore();
            return;
        }
        if (foreign_drop_ && from_partner(*event)) {
            // Anywhere: the entries go to the end.
            event->acceptProposedAction();
            return;
        }
        QListWidget::dragMoveEvent(event);
    }
    void dropEvent(QDropEvent* event) override {
        if (!takes(*event)) {
            event->ignore();
            return;
        }
        if (foreign_drop_ && from_partner(*event)) {
            foreign_drop_();
            // Moved already: the source must not remove them again.
            event->setDropAction(Qt::CopyAction);
            event->accept();
            setState(NoState);
            return;
        }
        QListWidget::dropEvent(event);
    }

private:
    [[nodiscard]] static QByteArray origin_of(const QListWidget* list) {
        return QByteArray::number(reinterpret_cast<quintptr>(list));
    }
    [[nodiscard]] bool from_partner(const QDropEvent& event) const {
        return partner_ != nullptr && event.mimeData() != nullptr &&
               event.mimeData()->data(origin_format) == origin_of(partner_);
    }
    [[nodiscard]] bool takes(const QDropEvent& event) const {
        const bool own = event.mimeData() != nullptr && event.mimeData()->data(origin_format) == origin_of(this);
        return from_partner(event) || (takes_own_ && own);
    }

    QPointer<TSelectorList> partner_;
    bool takes_own_ = false;
    std::function<void()> foreign_drop_;
};

[[nodiscard]] QListWidget* list_box(QWidget* parent, const char* name, QListWidget* list = nullptr) {
    if (list == nullptr) {
        list = new QListWidget(parent);
    }
    list->setObjectName(name);
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setTextElideMode(Qt::ElideRight);
    // One line per entry: the list measures one entry, not each of the hundreds that some lists hold.
    list->setUniformItemSizes(true);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setMinimumHeight(px(72));
    // A few entries at first; the row's grip makes the list taller.
    list->setMaximumHeight(px(128));
    return list;
}

using EditorBuilder = std::function<void(QWidget* card, QVBoxLayout* area)>;

/// The common card of a setting row: icon, title, reset button, the editor, the description, and for lists a grip.
[[nodiscard]] QWidget* setting_card(std::string_view style, QWidget* parent, const EditorBuilder& editor,
                                    bool grip = false) {
    auto* root = new QWidget(parent);
    root->setObjectName(qt_text(style));
    auto* outer = new QVBoxLayout(root);
    outer->setContentsMargins(px(8), px(4), px(8), px(4));
    auto* card = new TErrorFrame(root);
    outer->addWidget(card);
    auto* grid = new QGridLayout(card);
    // The last row, empty, takes what room is spared; its spacing stands for the rest of the bottom margin.
    grid->setContentsMargins(px(12), px(8), px(8), px(4));
    grid->setHorizontalSpacing(px(12));
    grid->setVerticalSpacing(px(4));
    auto* icon = new QLabel(card);
    icon->setObjectName("SettingIcon");
    icon->setFixedSize(px(24), px(24));
    grid->addWidget(icon, 0, 0, Qt::AlignTop);
    auto* title = new QLabel(card);
    title->setObjectName("text");
    title->setTextFormat(Qt::PlainText);
    QFont font = title->font();
    font.setBold(true);
    title->setFont(font);
    // Level with the icon whatever the height the row is given: a row that keeps its height while its description
    // is emptied, or that the theme draws anew, has room to spare, which goes below the last line.
    title->setMinimumHeight(px(24));
    title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    grid->addWidget(title, 0, 1, Qt::AlignTop);
    QToolButton* reset = tool_button(card, "BtReset", "retry", ZORV_TX("Reset to default value"));
    grid->addWidget(reset, 0, 2, Qt::AlignTop);
    auto* area = new QVBoxLayout();
    area->setSpacing(px(8));
    editor(card, area);
    grid->addLayout(area, 1, 1, 1, 2);
    auto* description = new HtmlLabel(card);
    description->setObjectName("description");
    description->setWordWrap(true);
    grid->addWidget(description, 2, 1, 1, 2);
    if (grip) {
        auto* handle = new QFrame(card);
        handle->setObjectName("HeightAdjust");
        handle->setFixedHeight(px(6));
        handle->setCursor(Qt::SizeVerCursor);
        handle->setToolTip(tr_("Drag to change the height of the list"));
        handle->setStyleSheet(QStringLiteral("#HeightAdjust { border-top: %1px dotted %2; }")
                                  .arg(px(2))
                                  .arg(theme().color(EThemeColor::border).name()));
        grid->addWidget(handle, 3, 1, 1, 2);
    }
    grid->setColumnStretch(1, 1);
    grid->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), 4, 0);
    grid->setRowStretch(4, 1);
    return root;
}

/// Moves through the entries with the arrows and Enter, the last going to the first and back.
class TEntryKeys final : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* list = qobject_cast<QListWidget*>(watched);
        // While an entry is edited its editor has the keys, not the list.
        if (list == nullptr || event->type() != QEvent::KeyPress || list->count() < 2) {
            return false;
        }
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->modifiers() != Qt::NoModifier) {
            return false;
        }
        const int row = list->currentRow();
        int next = -1;
        if (key->key() == Qt::Key_Down && row == list->count() - 1) {
            next = 0;
        } else if (key->key() == Qt::Key_Up && row == 0) {
            next = list->count() - 1;
        } else if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            next = (row + 1) % list->count();
        }
        if (next < 0) {
            return false;
        }
        list->setCurrentRow(next);
        list->scrollToItem(list->currentItem());
        return true;
    }
};

/// The entries of a string list show their text until they take the focus; then the edit box fades in over the
/// text, and out again when the focus leaves. With animations off the edit box comes and goes at once.
class TFadingEntryDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    static constexpr int fade_ms = 150;

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        if (editor == nullptr) {
            return nullptr;
        }
        editor->setObjectName("Edit");
        if (auto* edit = qobject_cast<QLineEdit*>(editor)) {
            edit->setPlaceholderText(tr_("match string"));
        }
        if (theme().animations_enabled()) {
            auto* effect = new QGraphicsOpacityEffect(editor);
            effect->setOpacity(0.0);
            editor->setGraphicsEffect(effect);
            fade(effect, 1.0, {});
        }
        return editor;
    }

    void destroyEditor(QWidget* editor, const QModelIndex& index) const override {
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(editor->graphicsEffect());
        if (effect == nullptr || !theme().animations_enabled()) {
            QStyledItemDelegate::destroyEditor(editor, index);
            return;
        }
        // The view has let the editor go and hidden it: it shows again only for its fade, taking no input.
        editor->setAttribute(Qt::WA_TransparentForMouseEvents);
        editor->setFocusPolicy(Qt::NoFocus);
        editor->show();
        fade(effect, 0.0, [editor] { editor->deleteLater(); });
    }

private:
    static void fade(QGraphicsOpacityEffect* effect, double to, std::function<void()> done) {
        auto* animation = new QPropertyAnimation(effect, "opacity", effect);
        animation->setDuration(fade_ms);
        animation->setStartValue(effect->opacity());
        animation->setEndValue(to);
        animation->setEasingCurve(QEasingCurve::InOutQuad);
        if (done) {
            QObject::connect(animation, &QAbstractAnimation::finished, effect, std::move(done));
        }
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    }
};

[[nodiscard]] QWidget* list_editor(QWidget* card, QVBoxLayout* area, const char* list_name, const char* add_name,
                                   const char* remove_name, const char* add_tip, const char* remove_tip,
                                   const char* empty_text) {
    auto* row = new QHBoxLayout();
    row->setSpacing(px(8));
    auto* column = new QVBoxLayout();
    column->setSpacing(px(4));
    QListWidget* list = list_box(card, list_name);
    list->installEventFilter(new TEntryKeys(list));
    if (std::string_view(list_name) == "ListStringEdit") {
        list->setItemDelegate(new TFadingEntryDelegate(list));
    }
    column->addWidget(list, 1);
    // An empty list says what to do.
    auto* empty = new QLabel(tr_(empty_text), card);
    empty->setObjectName("EmptyHint");
    empty->setWordWrap(true);
    empty->setTextFormat(Qt::PlainText);
    QPalette muted = empty->palette();
    muted.setColor(QPalette::WindowText, theme().color(EThemeColor::text_muted));
    empty->setPalette(muted);
    column->addWidget(empty);
    // The model, not the list: it still answers when it empties itself while the list is being destroyed.
    const auto follow = [model = list->model(), empty] { empty->setVisible(model->rowCount() == 0); };
    QObject::connect(list->model(), &QAbstractItemModel::rowsInserted, empty, follow);
    QObject::connect(list->model(), &QAbstractItemModel::rowsRemoved, empty, follow);
    QObject::connect(list->model(), &QAbstractItemModel::modelReset, empty, follow);
    follow();
    row->addLayout(column, 1);
    auto* buttons = new QVBoxLayout();
    buttons->setSpacing(px(4));
    buttons->addWidget(tool_button(card, add_name, "add", add_tip));
    buttons->addWidget(tool_button(card, remove_name, "trash", remove_tip));
    if (std::string_view(list_name) == "ListCredentialEdit") {
        buttons->addWidget(tool_button(card, "ButtonEdit", "key", ZORV_TX("Edit the selected credential")));
    }
    buttons->addStretch(1);
    row->addLayout(buttons);
    area->addLayout(row);
    return list;
}

using StyleFactory = std::function<QWidget*(QWidget* parent)>;

[[nodiscard]] const std::map<std::string, StyleFactory, LessNocase>& style_factories() {
    static const std::map<std::string, StyleFactory, LessNocase> factories = [] {
        std::map<std::string, StyleFactory, LessNocase> map;
        map["SettingCheckboxStyle"] = [](QWidget* parent) {
            return setting_card("SettingCheckboxStyle", parent, [](QWidget* card, QVBoxLayout* area) {
                auto* box = new QCheckBox(card);
                box->setObjectName("checkbox");
                area->addWidget(box);
            });
        };
        const auto number = [](std::string_view style, bool integer) {
            return [style = std::string(style), integer](QWidget* parent) {
                return setting_card(style, parent, [integer](QWidget* card, QVBoxLayout* area) {
                    QAbstractSpinBox* box = integer ? static_cast<QAbstractSpinBox*>(new QSpinBox(card))
                                                    : static_cast<QAbstractSpinBox*>(new QDoubleSpinBox(card));
                    box->setObjectName("spinbox");
                    box->setMinimumWidth(px(160));
                    guard_wheel(box);
                    auto* row = new QHBoxLayout();
                    row->addWidget(box);
                    row->addStretch(1);
                    area->addLayout(row);
                });
            };
        };
        map["SettingIntegerEditStyle"] = number("SettingIntegerEditStyle", true);
        map["SettingFloatEditStyle"] = number("SettingFloatEditStyle", false);
        map["SettingTextEditStyle"] = [](QWidget* parent) {
            return setting_card("SettingTextEditStyle", parent, [](QWidget* card, QVBoxLayout* area) {
                auto* edit = new QLineEdit(card);
                edit->setObjectName("edit");
                edit->setClearButtonEnabled(true);
                area->addWidget(edit);
            });
        };
        map["SettingRWDirectoryEditStyle"] = [](QWidget* parent) {
            return setting_card("SettingRWDirectoryEditStyle", parent, [](QWidget* card, QVBoxLayout* area) {
                auto* row = new QHBoxLayout();
                row->setSpacing(px(8));
                auto* edit = new QLineEdit(card);
                edit->setObjectName("edit");
                row->addWidget(edit, 1);
                row->addWidget(tool_button(card, "popButton", "folder", ZORV_TX("Choose a folder")));
                auto* access = new QPushButton(tr_("Allow access"), card);
                access->setObjectName("BtAccess");
                access->setVisible(false);
                row->addWidget(access);
                area->addLayout(row);
            });
        };
        const auto choice = [](std::string_view style, bool language) {
            return [style = std::string(style), language](QWidget* parent) {
                return setting_card(style, parent, [language](QWidget* card, QVBoxLayout* area) {
                    auto* row = new QHBoxLayout();
                    row->setSpacing(px(8));
                    if (language) {
                        auto* flag = new QLabel(card);
                        flag->setObjectName("FlagGlyph");
                        flag->setFixedSize(px(24), px(16));
                        flag->setVisible(false);
                        row->addWidget(flag);
                    }
                    auto* box = new QComboBox(card);
                    box->setObjectName("choice");
                    box->setMinimumWidth(px(240));
                    // The choices are there before the row shows, and a new list of them builds a new row.
                    box->setSizeAdjustPolicy(QComboBox::AdjustToContentsOnFirstShow);
                    guard_wheel(box);
                    row->addWidget(box);
                    if (language) {
                        row->addWidget(
                            tool_button(card, "BtRefresh", "update", ZORV_TX("Refresh the list of translations")));
                    }
                    row->addStretch(1);
                    area->addLayout(row);
                });
            };
        };
        map["SettingComboChoiceStyle"] = choice("SettingComboChoiceStyle", false);
        map["SettingAppLangEditStyle"] = choice("SettingAppLangEditStyle", true);
        map["SettingStringArrayEditStyle"] = [](QWidget* parent) {
            return setting_card(
                "SettingStringArrayEditStyle", parent,
                [](QWidget* card, QVBoxLayout* area) {
                    (void)list_editor(card, area, "ListStringEdit", "StringAdd", "StringRemove",
                                      ZORV_TX("Add an entry"), ZORV_TX("Remove the selected entries"),
                                      ZORV_TX("The list is empty: press + to add an entry."));
                },
                true);
        };
        map["SettingAuthCredentialStyle"] = [](QWidget* parent) {
            return setting_card(
                "SettingAuthCredentialStyle", parent,
                [](QWidget* card, QVBoxLayout* area) {
                    (void)list_editor(card, area, "ListCredentialEdit", "CredentialAdd", "CredentialRemove",
                                      ZORV_TX("Add a credential"), ZORV_TX("Remove the selected credentials"),
                                      ZORV_TX("No credential yet: press + to add the login of a site."));
                },
                true);
        };
        map["SettingLangSelection"] = [](QWidget* parent) {
            return setting_card(
                "SettingLangSelection", parent,
                [](QWidget* card, QVBoxLayout* area) {
                    auto* row = new QHBoxLayout();
                    row->setSpacing(px(8));
                    auto* selected_column = new QVBoxLayout();
                    selected_column->addWidget(new QLabel(tr_("Selected"), card));
                    QListWidget* selected = list_box(card, "ListSelected", new TSelectorList(card));
                    selected_column->addWidget(selected);
                    auto* moves = new QVBoxLayout();
                    moves->addStretch(1);
                    moves->addWidget(tool_button(card, "BtAdd", "chevron-right", ZORV_TX("Select the marked entries")));
                    moves->addWidget(tool_button(card, "BtRemove", "close", ZORV_TX("Remove the marked entries")));
                    moves->addWidget(tool_button(card, "ButtonDown", "chevron-down", ZORV_TX("Move the entry down")));
                    moves->addStretch(1);
                    auto* available_column = new QVBoxLayout();
                    available_column->addWidget(new QLabel(tr_("Available"), card));
                    QListWidget* available = list_box(card, "ListAvailable", new TSelectorList(card));
                    available_column->addWidget(available);
                    row->addLayout(available_column, 1);
                    row->addLayout(moves);
                    row->addLayout(selected_column, 1);
                    for (QListWidget* list : {selected, available}) {
                        list->setDragDropMode(QAbstractItemView::DragDrop);
                        list->setDefaultDropAction(Qt::MoveAction);
                    }
                    area->addLayout(row);
                },
                true);
        };
        map["SettingAppEditGroupStyle"] = [](QWidget* parent) {
            auto* root = new QWidget(parent);
            root->setObjectName("SettingAppEditGroupStyle");
            auto* row = new QHBoxLayout(root);
            row->setContentsMargins(px(8), px(16), px(8), px(4));
            row->setSpacing(px(8));
            auto* icon = new QLabel(root);
            icon->setObjectName("SettingIcon");
            icon->setFixedSize(px(24), px(24));
            auto* title = new QLabel(root);
            title->setObjectName("text");
            title->setTextFormat(Qt::PlainText);
            Theme::set_heading_font(*title, 1.25);
            row->addWidget(icon);
            row->addWidget(title, 1);
            return root;
        };
        const auto navigation = [](std::string_view style, bool group) {
            return [style = std::string(style), group](QWidget* parent) {
                auto* root = new QWidget(parent);
                root->setObjectName(qt_text(style));
                auto* row = new QHBoxLayout(root);
                row->setContentsMargins(group ? px(8) : px(40), px(6), px(8), px(6));
                row->setSpacing(px(8));
                if (group) {
                    auto* icon = new QLabel(root);
                    icon->setObjectName("SettingIcon");
                    icon->setFixedSize(px(20), px(20));
                    row->addWidget(icon);
                }
                auto* title = new QLabel(root);
                title->setObjectName("text");
                title->setTextFormat(Qt::PlainText);
                if (group) {
                    QFont font = title->font();
                    font.setBold(true);
                    title->setFont(font);
                }
                row->addWidget(title, 1);
                return root;
            };
        };
        map["SettingSelectGroupStyle"] = navigation("SettingSelectGroupStyle", true);
        map["SettingSelectSettingStyle"] = navigation("SettingSelectSettingStyle", false);
        return map;
    }();
    return factories;
}

[[nodiscard]] std::optional<std::uint32_t> argb_of(const TValue& value) {
    if (const auto number = tvalue_to_ordinal(value)) {
        return static_cast<std::uint32_t>(*number);
    }
    return std::nullopt;
}

TaskGroup& folder_checks() {
    static TaskGroup tasks;
    return tasks;
}

}  // namespace

QWidget* build_setting_style(std::string_view style, QWidget* parent) {
    const auto& factories = style_factories();
    const auto found = factories.find(style);
    return found == factories.end() ? nullptr : found->second(parent);
}

QWidget* find_style_element(QWidget& root, std::string_view name) {
    const QString wanted = qt_text(name);
    if (root.objectName().compare(wanted, Qt::CaseInsensitive) == 0) {
        return &root;
    }
    for (QWidget* child : root.findChildren<QWidget*>()) {
        if (child->objectName().compare(wanted, Qt::CaseInsensitive) == 0) {
            return child;
        }
    }
    return nullptr;
}

namespace {

// The descriptions name fixed colours that read on a light card only; each stands for a role of the theme.
[[nodiscard]] QString themed_colours(QString body) {
    const std::pair<const char*, EThemeColor> roles[] = {
        {"color:Red;", EThemeColor::danger},
        {"color:MediumSpringGreen;", EThemeColor::success},
        {"color:MediumBlue;", EThemeColor::accent},
    };
    for (const auto& [named, role] : roles) {
        body.replace(QLatin1String(named), QStringLiteral("color:%1;").arg(theme().color(role).name()),
                     Qt::CaseInsensitive);
    }
    return body;
}

}  // namespace

void apply_style_data(QWidget& root, std::string_view path, const TValue& value) {
    const std::size_t dot = path.find('.');
    if (dot == std::string_view::npos) {
        return;
    }
    QWidget* element = find_style_element(root, path.substr(0, dot));
    if (element == nullptr) {
        return;
    }
    const std::string_view property = path.substr(dot + 1);
    const QString text = qt_text(tvalue_as_text(value));
    if (equals_nocase(property, "Text")) {
        if (auto* html = qobject_cast<HtmlLabel*>(element)) {
            // Qt's rich text knows "<br>" only.
            QString body = text;
            html->set_html(themed_colours(body.replace(QStringLiteral("</br>"), QStringLiteral("<br>"))));
            html->setVisible(!body.trimmed().isEmpty());
        } else if (auto* label = qobject_cast<QLabel*>(element)) {
            label->setText(text);
        } else if (auto* button = qobject_cast<QAbstractButton*>(element)) {
            button->setText(text);
        } else if (auto* edit = qobject_cast<QLineEdit*>(element)) {
            edit->setText(text);
        }
    } else if (equals_nocase(property, "TextPrompt")) {
        if (auto* edit = qobject_cast<QLineEdit*>(element)) {
            edit->setPlaceholderText(text);
        }
    } else if (equals_nocase(property, "Visible")) {
        const bool shown = tvalue_as_bool(value);
        if (auto* frame = dynamic_cast<TErrorFrame*>(element)) {
            frame->set_shown(shown);
        } else {
            element->setVisible(shown);
        }
    } else if (equals_nocase(property, "StyleLookup")) {
        if (auto* label = qobject_cast<QLabel*>(element)) {
            const std::string_view file = icon_file(tvalue_as_text(value));
            const std::string name = file.empty() ? ascii_lower(tvalue_as_text(value)) : std::string(file);
            label->setPixmap(themed_pixmap(name, label->width(), EThemeColor::accent, label->devicePixelRatioF()));
        } else {
            Theme::set_style_lookup(*element, tvalue_as_text(value));
        }
    } else if (equals_nocase(property, "Fill.Color") || equals_nocase(property, "Stroke.Color")) {
        auto* frame = dynamic_cast<TErrorFrame*>(element);
        const auto argb = argb_of(value);
        if (frame != nullptr && argb) {
            if (equals_nocase(property, "Fill.Color")) {
                frame->set_fill(*argb);
            } else {
                frame->set_stroke(*argb);
            }
        }
    }
}

/// The number of an entry of the selector's id-number form, kept in the item so that drags carry it along.
constexpr int selector_number_role = Qt::UserRole + 1;
constexpr std::int32_t selector_number_max = 99;

/// "∞" for 0 (no limit), else the number.
[[nodiscard]] QString selector_number_text(std::int32_t number) {
    return number > 0 ? QString::number(number) : QStringLiteral("\u221E");
}
/// 0 for a text that is no number, "∞" included.
[[nodiscard]] std::int32_t selector_number_of(const QString& text) {
    bool ok = false;
    const int number = text.trimmed().toInt(&ok);
    return ok ? std::max(number, 0) : 0;
}

/// Lays an entry's controls over its whole row; the plain delegate would give them the text's height only.
class TWholeRowDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& /*index*/) const override {
        editor->setGeometry(option.rect);
    }
};

/// The two lists of a selector and what moves between them. In the id-number form every entry carries its number,
/// "−" and "+" buttons, a wheel over the number, and buttons that move it up and down its own list; the selected
/// entries are numbered "#1", "#2"... in their order. Every change rebuilds the edit value from the lists.
class TSelectorLists final : public QObject {
public:
    TSelectorLists(IAppSettingValueReadWriteRef value, QListWidget* selected, QListWidget* available, bool id_number)
        : QObject(selected),
          value_(std::move(value)),
          selected_(selected),
          available_(available),
          id_number_(id_number) {
        for (QListWidget* list : {selected_.data(), available_.data()}) {
            // Drags end in rows inserted and removed; the value follows once the list is settled.
            QObject::connect(list->model(), &QAbstractItemModel::rowsInserted, this, [this] { settle_later(); });
            QObject::connect(list->model(), &QAbstractItemModel::rowsRemoved, this, [this] { settle_later(); });
            QObject::connect(list->model(), &QAbstractItemModel::rowsMoved, this, [this] { settle_later(); });
        }
        if (id_number_) {
            for (QListWidget* list : {selected_.data(), available_.data()}) {
                list->setItemDelegate(new TWholeRowDelegate(list));
            }
        }
        decorate();
    }

    /// The marked entries of one list go to the end of the other, in list order.
    void move_marked(bool to_available) {
        QListWidget* from = to_available ? selected_ : available_;
        QListWidget* to = to_available ? available_ : selected_;
        for (QListWidgetItem* item : ordered_selection(*from)) {
            to->addItem(from->takeItem(from->row(item)));
        }
        settle();
    }

    /// One place up (-1) or down (1) its own list; the first goes to the end and the last to the top.
    void step_place(QListWidgetItem* item, int step) {
        QListWidget* list = item->listWidget();
        if (list == nullptr || list->count() < 2) {
            return;
        }
        const int row = list->row(item);
        const int target = (row + step + list->count()) % list->count();
        (void)list->takeItem(row);
        list->insertItem(target, item);
        list->setCurrentItem(item);
        list->scrollToItem(item);
        settle();
    }

    /// "−" (-1) or "+" (1) on an entry's number: "−" below 2 gives "∞", "+" stops at 99. Only the shown number
    /// changes; the value follows from the number field's change.
    static void step_number(QLineEdit& field, int step) {
        const std::int32_t number = selector_number_of(field.text());
        const std::int32_t next = step < 0 ? (number < 2 ? 0 : number - 1) : std::min(number + 1, selector_number_max);
        field.setText(selector_number_text(next));
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Wheel) {
            if (auto* field = qobject_cast<QLineEdit*>(watched)) {
                const auto* wheel = static_cast<QWheelEvent*>(event);
                step_number(*field, wheel->angleDelta().y() > 0 ? -1 : 1);
                event->accept();
                return true;
            }
        }
        return false;
    }

private:
    [[nodiscard]] static QList<QListWidgetItem*> ordered_selection(QListWidget& list) {
        QList<QListWidgetItem*> items = list.selectedItems();
        std::sort(items.begin(), items.end(),
                  [&list](QListWidgetItem* a, QListWidgetItem* b) { return list.row(a) < list.row(b); });
        return items;
    }

    void settle_later() {
        if (!pending_) {
            pending_ = true;
            post_to(*this, [this] { settle(); });
        }
    }

    void settle() {
        pending_ = false;
        decorate();
        rebuild();
    }

    /// Gives each entry of the id-number form its controls (a moved entry loses them) and numbers the selected ones.
    void decorate() {
        if (!id_number_) {
            return;
        }
        for (QListWidget* list : {selected_.data(), available_.data()}) {
            for (int i = 0; i < list->count(); ++i) {
                QListWidgetItem* item = list->item(i);
                auto* controls = list->itemWidget(item);
                if (controls == nullptr) {
                    controls = make_controls(item);
                    list->setItemWidget(item, controls);
                    item->setSizeHint(QSize(controls->sizeHint().width(), entry_height()));
                }
                if (auto* nb = controls->findChild<QLabel*>("Nb")) {
                    nb->setVisible(list == selected_);
                    nb->setText(QStringLiteral("#%1").arg(i + 1));
                }
            }
        }
    }

    [[nodiscard]] static int control_height() { return px(24); }
    [[nodiscard]] static int entry_height() { return control_height() + px(4); }

    [[nodiscard]] QToolButton* entry_button(QWidget* controls, const char* name, std::string_view icon,
                                            const char* tip) {
        QToolButton* button = tool_button(controls, name, icon, tip);
        button->setFixedSize(control_height(), control_height());
        button->setIconSize(theme().icon_size(14));
        return button;
    }

    [[nodiscard]] QWidget* make_controls(QListWidgetItem* item) {
        auto* controls = new QWidget();
        controls->setObjectName("ListBoxItemWithUpDown");
        // The controls fit the row: the window's least heights and paddings are for rows of their own.
        controls->setStyleSheet(QStringLiteral("QLineEdit { min-height: 0px; padding: 0px %1px; } "
                                               "QToolButton { padding: 0px; }")
                                    .arg(px(2)));
        auto* row = new QHBoxLayout(controls);
        row->setContentsMargins(0, px(2), px(4), px(2));
        row->setSpacing(px(2));
        // The item's own text and flag show through on the left.
        row->addStretch(1);
        auto* nb = new QLabel(controls);
        nb->setObjectName("Nb");
        nb->setMinimumWidth(px(28));
        nb->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        QPalette muted = nb->palette();
        muted.setColor(QPalette::WindowText, theme().color(EThemeColor::text_muted));
        nb->setPalette(muted);
        row->addWidget(nb);
        row->addSpacing(px(4));
        auto* number = new QLineEdit(selector_number_text(item->data(selector_number_role).toInt()), controls);
        number->setObjectName("number");
        number->setAlignment(Qt::AlignCenter);
        number->setFixedSize(px(40), control_height());
        number->setValidator(
            new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\u221E|[0-9]{0,2}")), number));
        number->setToolTip(tr_("Number of this entry; \u221E for no limit"));
        number->setAccessibleName(tr_("Number of this entry; \u221E for no limit"));
        number->installEventFilter(this);
        QObject::connect(number, &QLineEdit::textChanged, this, [this, item](const QString& text) {
            item->setData(selector_number_role, selector_number_of(text));
            rebuild();
        });
        QToolButton* left = entry_button(controls, "ButtonLeft", "chevron-left", ZORV_TX("Decrease the number"));
        QToolButton* right = entry_button(controls, "ButtonRight", "chevron-right", ZORV_TX("Increase the number"));
        QObject::connect(left, &QAbstractButton::clicked, number, [number] { step_number(*number, -1); });
        QObject::connect(right, &QAbstractButton::clicked, number, [number] { step_number(*number, 1); });
        row->addWidget(left);
        row->addWidget(number);
        row->addWidget(right);
        row->addSpacing(px(4));
        QToolButton* up = entry_button(controls, "ButtonUp", "chevron-up", ZORV_TX("Move the entry up"));
        QToolButton* down = entry_button(controls, "ButtonDown", "chevron-down", ZORV_TX("Move the entry down"));
        QObject::connect(up, &QAbstractButton::clicked, this, [this, item] { step_place(item, -1); });
        QObject::connect(down, &QAbstractButton::clicked, this, [this, item] { step_place(item, 1); });
        row->addWidget(up);
        row->addWidget(down);
        return controls;
    }

    void rebuild() {
        if (!id_number_) {
            std::vector<std::string> names;
            names.reserve(static_cast<std::size_t>(selected_->count()));
            for (int i = 0; i < selected_->count(); ++i) {
                names.push_back(utf8_text(selected_->item(i)->data(Qt::UserRole).toString()));
            }
            (void)value_->set_tvalue(TValue::from(names), true);
            return;
        }
        std::vector<TSettingIdNumber> records;
        for (QListWidget* list : {selected_.data(), available_.data()}) {
            for (int i = 0; i < list->count(); ++i) {
                const QListWidgetItem* item = list->item(i);
                records.push_back({utf8_text(item->data(Qt::UserRole).toString()),
                                   item->data(selector_number_role).toInt(), list == selected_});
            }
        }
        (void)value_->set_tvalue(TValue::from(records), true);
    }

    IAppSettingValueReadWriteRef value_;
    QPointer<QListWidget> selected_;
    QPointer<QListWidget> available_;
    bool id_number_ = false;
    bool pending_ = false;
};

/// One item of the settings list as a row adapter sees it. The list owns the item; `detach` cuts the link before
/// the list is cleared.
class TSettingRowItem final : public IAppSettingRowItem, public std::enable_shared_from_this<TSettingRowItem> {
public:
    TSettingRowItem(QListWidget* list, QListWidgetItem* item, bool edit, const IAppSettingGuiAdapterRef& adapter,
                    std::shared_ptr<TSettingsGuiServices> services)
        : list_(list), item_(item), edit_(edit), adapter_(adapter), services_(std::move(services)) {}

    void detach() {
        attached_ = false;
        item_ = nullptr;
        row_ = nullptr;
    }
    [[nodiscard]] QListWidgetItem* item() const noexcept { return attached_ ? item_ : nullptr; }
    [[nodiscard]] QWidget* row() const noexcept { return row_; }
    [[nodiscard]] IAppSettingGuiAdapterRef adapter() const { return adapter_.lock(); }

    [[nodiscard]] bool visible() const override { return item() != nullptr && !item_->isHidden(); }
    void set_visible(bool value) override {
        if (item() != nullptr) {
            item_->setHidden(!value);
            if (value && unbuilt_) {
                if (edit_) {
                    if (shown_) {
                        shown_();
                    }
                } else {
                    apply_style();
                }
            }
        }
    }
    /// Edit rows get their controls when they come near the view (`ensure_built`); until then the row takes the
    /// height that rows of its style had. `shown` hears when such a row is shown.
    void build_when_near(std::function<void()> shown) {
        lazy_ = true;
        shown_ = std::move(shown);
    }
    [[nodiscard]] bool waiting() const noexcept { return unbuilt_ && item() != nullptr; }
    void ensure_built() {
        lazy_ = false;
        if (unbuilt_) {
            apply_style();
        }
    }
    [[nodiscard]] bool enabled() const override { return enabled_; }
    void set_enabled(bool value) override {
        enabled_ = value;
        if (row_ != nullptr) {
            row_->setEnabled(value);
        }
    }
    void set_text(std::string_view title, std::string_view hint) override {
        title_ = std::string(title);
        hint_ = std::string(hint);
        if (item() != nullptr) {
            item_->setToolTip(hint.empty() ? QString() : qt_text(hint));
            item_->setData(Qt::AccessibleTextRole, qt_text(title));
        }
        if (row_ != nullptr) {
            apply_style_data(*row_, "text.Text", TValue::from(title_));
        }
    }
    void set_style_lookup(std::string_view style) override {
        style_ = std::string(style);
        apply_style();
    }
    void set_style_data(std::string_view path, const TValue& value) override {
        const auto found = std::find_if(data_.begin(), data_.end(),
                                        [path](const auto& entry) { return equals_nocase(entry.first, path); });
        if (found != data_.end()) {
            found->second = value;
        } else {
            data_.emplace_back(std::string(path), value);
        }
        if (row_ != nullptr) {
            apply_style_data(*row_, path, value);
            if (!batch_) {
                fit();
            }
        }
    }
    /// While a batch runs the row is not measured after each change; `end_batch` measures it once.
    void begin_batch() { batch_ = true; }
    void end_batch() {
        batch_ = false;
        fit();
    }
    void request_style_lookup() override {
        if (list_ == nullptr) {
            return;
        }
        post_to(*list_, [self = weak_from_this()] {
            if (const auto living = self.lock()) {
                living->apply_style();
            }
        });
    }

    /// The row's height for the list's current width.
    void fit() {
        if (item() == nullptr || row_ == nullptr || list_ == nullptr) {
            return;
        }
        const int width = std::max(list_->viewport()->width(), px(200));
        // Laid out at the list's width first, so that wrapped descriptions measure right.
        row_->resize(width, row_->height());
        // A description that was just hidden would otherwise leave the row the height it had.
        Theme::settle_layouts(*row_);
        int height = row_->layout() != nullptr && row_->layout()->hasHeightForWidth()
                         ? row_->layout()->totalHeightForWidth(width)
                         : row_->sizeHint().height();
        if (custom_height_ > 0) {
            height = custom_height_;
        } else if (edit_) {
            row_heights()[style_] = height;
        }
        item_->setSizeHint(QSize(width, height));
    }

    void close_dropdown() {
        if (row_ != nullptr) {
            for (QComboBox* box : row_->findChildren<QComboBox*>()) {
                box->hidePopup();
            }
        }
    }

    void apply_style();

private:
    void wire_editors();
    void wire_check_box(const IAppSettingValueReadWriteRef& value);
    void wire_number(const IAppSettingRef& setting, const IAppSettingValueReadWriteRef& value);
    void wire_text(const IAppSettingRef& setting, const IAppSettingValueReadWriteRef& value);
    void wire_choice(const IAppSettingRef& setting, const IAppSettingValueReadWriteRef& value,
                     const IOptionChoicesRef& choices);
    void wire_string_list(const IAppSettingValueReadWriteRef& value);
    void wire_credential_list(const IAppSettingValueReadWriteRef& value);
    void wire_selector(const IAppSettingValueReadWriteRef& value, const IOptionChoicesRef& choices);
    void wire_grip();
    void check_folder(const std::string& text);
    void reset_to_default();
    void show_set_result(QListWidgetItem* item, EAppSettingValueSetResult result);

    QPointer<QListWidget> list_;
    QListWidgetItem* item_ = nullptr;
    bool edit_ = false;
    bool attached_ = true;
    bool enabled_ = true;
    std::weak_ptr<IAppSettingGuiAdapter> adapter_;
    std::shared_ptr<TSettingsGuiServices> services_;
    std::string style_;
    std::string title_;
    std::string hint_;
    std::vector<std::pair<std::string, TValue>> data_;
    QPointer<QWidget> row_;
    int custom_height_ = 0;
    std::uint64_t folder_generation_ = 0;
    bool batch_ = false;
    /// A hidden navigation row gets its controls when it first shows, a lazy edit row when it comes near the view.
    bool unbuilt_ = false;
    bool lazy_ = false;
    std::function<void()> shown_;

    /// The last measured height of an edit row of each style, the guess for rows not built yet.
    static std::map<std::string, int, LessNocase>& row_heights() {
        static std::map<std::string, int, LessNocase> heights;
        return heights;
    }
};

void TSettingRowItem::apply_style() {
    if (item() == nullptr || list_ == nullptr) {
        return;
    }
    unbuilt_ = edit_ ? lazy_ : item_->isHidden();
    if (unbuilt_) {
        if (edit_) {
            const auto known = row_heights().find(style_);
            item_->setSizeHint(
                QSize(list_->viewport()->width(), known != row_heights().end() ? known->second : px(120)));
        }
        return;
    }
    // Made inside the list: a tree moved in from outside would have its style worked out again, widget by widget.
    QWidget* tree = build_setting_style(style_, list_->viewport());
    if (tree == nullptr) {
        auto* label = new QLabel(list_->viewport());
        label->setObjectName("text");
        label->setContentsMargins(px(8), px(4), px(8), px(4));
        tree = label;
    }
    apply_style_data(*tree, "text.Text", TValue::from(title_));
    for (const auto& [path, value] : data_) {
        apply_style_data(*tree, path, value);
    }
    if (!edit_) {
        // The navigation shows the group's icon too.
        if (const IAppSettingGuiAdapterRef adapter = adapter_.lock()) {
            const TValue icon = adapter->edit_style_data("SettingIcon.StyleLookup");
            if (!icon.empty()) {
                apply_style_data(*tree, "SettingIcon.StyleLookup", icon);
            }
        }
    }
    tree->setEnabled(enabled_);
    list_->setItemWidget(item_, tree);
    row_ = tree;
    if (edit_) {
        wire_editors();
    }
    if (!batch_) {
        fit();
    }
}

void TSettingRowItem::wire_editors() {
    const IAppSettingGuiAdapterRef adapter = adapter_.lock();
    const IAppSettingRef setting = adapter ? adapter->setting().lock() : nullptr;
    if (!setting || row_ == nullptr) {
        return;
    }
    IAppSettingValueReadWriteRef value;
    if (!setting->start_edit(value) || !value) {
        return;
    }
    const std::weak_ptr<TSettingRowItem> self = weak_from_this();
    if (auto* reset = qobject_cast<QAbstractButton*>(find_style_element(*row_, "BtReset"))) {
        QObject::connect(reset, &QAbstractButton::clicked, reset, [self] {
            if (const auto living = self.lock()) {
                living->reset_to_default();
            }
        });
    }
    if (auto* description = qobject_cast<HtmlLabel*>(find_style_element(*row_, "description"))) {
        QObject::connect(description, &HtmlLabel::command_link, description, [self](const QString& link) {
            QString target = link.trimmed();
            if (target.size() >= 2 && target.startsWith('"') && target.endsWith('"')) {
                target = target.mid(1, target.size() - 2).replace(QStringLiteral("\"\""), QStringLiteral("\""));
            }
            if (target.compare(QStringLiteral("reset"), Qt::CaseInsensitive) == 0) {
                if (const auto living = self.lock()) {
                    living->reset_to_default();
                }
            } else if (target.compare(QStringLiteral("translator"), Qt::CaseInsensitive) == 0) {
                // The translators' page of the configured service; nothing without one.
                if (const std::string page = translation_services(load_service_config()).translator_url;
                    !page.empty()) {
                    (void)shell_open(page);
                }
            } else if (const std::string address = utf8_text(target); description_link_opens(address)) {
                (void)shell_open(address);
            }
        });
    }
    if (find_style_element(*row_, "HeightAdjust") != nullptr) {
        wire_grip();
    }
    IOptionChoicesRef choices;
    const bool have_choices = setting->have_choices(choices);
    if (value->is_array()) {
        if (find_style_element(*row_, "ListCredentialEdit") != nullptr) {
            wire_credential_list(value);
        } else if (find_style_element(*row_, "ListStringEdit") != nullptr) {
            wire_string_list(value);
        } else if (have_choices && find_style_element(*row_, "ListSelected") != nullptr) {
            wire_selector(value, choices);
        }
        return;
    }
    if (have_choices && qobject_cast<QComboBox*>(find_style_element(*row_, "choice")) != nullptr) {
        wire_choice(setting, value, choices);
    }
    if (find_style_element(*row_, "spinbox") != nullptr) {
        wire_number(setting, value);
    }
    if (find_style_element(*row_, "edit") != nullptr) {
        wire_text(setting, value);
    }
    if (find_style_element(*row_, "checkbox") != nullptr) {
        wire_check_box(value);
    }
}

void TSettingRowItem::reset_to_default() {
    const IAppSettingGuiAdapterRef adapter = adapter_.lock();
    const IAppSettingRef setting = adapter ? adapter->setting().lock() : nullptr;
    IAppSettingValueReadWriteRef value;
    if (setting && setting->start_edit(value) && value && value->load_default()) {
        request_style_lookup();
    }
}

void TSettingRowItem::wire_check_box(const IAppSettingValueReadWriteRef& value) {
    auto* box = qobject_cast<QCheckBox*>(find_style_element(*row_, "checkbox"));
    if (box == nullptr) {
        return;
    }
    {
        const QSignalBlocker block(box);
        box->setChecked(value->as_boolean());
    }
    QObject::connect(box, &QCheckBox::toggled, box, [value](bool checked) { (void)value->set_boolean(checked, true); });
}

void TSettingRowItem::wire_number(const IAppSettingRef& setting, const IAppSettingValueReadWriteRef& value) {
    QWidget* element = find_style_element(*row_, "spinbox");
    report_focus(element, setting);
    double minimum = std::numeric_limits<int>::min();
    double maximum = std::numeric_limits<int>::max();
    if (const IOptionChoicesPresetRef preset = setting->setting_preset()) {
        IOptionChoiceRef limit;
        if (preset->have_min(limit) && limit) {
            minimum = limit->value_double();
        }
        if (preset->have_max(limit) && limit) {
            maximum = limit->value_double();
        }
    }
    if (auto* box = qobject_cast<QSpinBox*>(element)) {
        const QSignalBlocker block(box);
        // The range first, or the value would be clamped to the old one.
        box->setRange(static_cast<int>(std::clamp<double>(minimum, std::numeric_limits<int>::min(),
                                                          std::numeric_limits<int>::max())),
                      static_cast<int>(std::clamp<double>(maximum, std::numeric_limits<int>::min(),
                                                          std::numeric_limits<int>::max())));
        box->setSingleStep(1);
        // A size in megabytes says so, or "50" reads as any unit.
        if (setting->setting_name().ends_with("_mb")) {
            box->setSuffix(QStringLiteral(" ") + tr_("MB"));
        }
        box->setValue(static_cast<int>(std::llround(value->as_float())));
        QObject::connect(box, &QSpinBox::valueChanged, box,
                         [value](int number) { (void)value->set_integer(number, true); });
    } else if (auto* box = qobject_cast<QDoubleSpinBox*>(element)) {
        const QSignalBlocker block(box);
        box->setDecimals(2);
        box->setRange(minimum, maximum);
        box->setSingleStep(std::isfinite(maximum - minimum) ? (maximum - minimum) / 100 : 1);
        box->setValue(value->as_float());
        QObject::connect(box, &QDoubleSpinBox::valueChanged, box,
                         [value](double number) { (void)value->set_float(number, true); });
    }
}

void TSettingRowItem::wire_text(const IAppSettingRef& setting, const IAppSettingValueReadWriteRef& value) {
    auto* edit = qobject_cast<QLineEdit*>(find_style_element(*row_, "edit"));
    if (edit == nullptr) {
        return;
    }
    const std::weak_ptr<TSettingRowItem> self = weak_from_this();
    {
        const QSignalBlocker block(edit);
        edit->setText(qt_text(value->as_string()));
        // A long path shows its beginning, where the folders differ.
        edit->setCursorPosition(0);
    }
    const bool folder = setting->setting_validation() == EAppSettingDataValidation::datavalid_dir_readwrite;
    QObject::connect(edit, &QLineEdit::textChanged, edit, [self, value, folder](const QString& text) {
        (void)value->set_string(utf8_text(text), true);
        if (const auto living = self.lock(); living && folder) {
            living->check_folder(utf8_text(text));
        }
    });
    report_focus(edit, setting);
    if (auto* pick = qobject_cast<QAbstractButton*>(find_style_element(*row_, "popButton"))) {
        QObject::connect(pick, &QAbstractButton::clicked, edit, [edit] {
            // The program's own file dialog, over the preferences only.
            auto* dialog = new TFileSelectDialog(edit->window());
            dialog->setWindowTitle(tr_(ZORV_TX("Choose a folder")));
            dialog->setDialogType(TFileSelectDialog::TDialogType::Directory);
            dialog->setDirectory(qt_text(expand_path_variables(utf8_text(edit->text().trimmed()), true)));
            dialog->execute_async([dialog, edit = QPointer<QLineEdit>(edit)](bool confirmed) {
                if (edit != nullptr) {
                    if (confirmed && !dialog->FileName().isEmpty()) {
                        edit->setText(dialog->FileName().trimmed());
                    }
                    edit->setFocus();
                }
                dialog->deleteLater();
            });
        });
    }
    if (auto* access = qobject_cast<QAbstractButton*>(find_style_element(*row_, "BtAccess"))) {
        // No system keeps this program out of folders that the user may write: test the folder again.
        QObject::connect(access, &QAbstractButton::clicked, edit, [self, edit] {
            if (const auto living = self.lock()) {
                living->check_folder(utf8_text(edit->text()));
            }
        });
    }
    if (folder) {
        check_folder(utf8_text(edit->text()));
    }
}

void TSettingRowItem::check_folder(const std::string& text) {
    const std::uint64_t generation = ++folder_generation_;
    if (row_ != nullptr) {
        apply_style_data(*row_, "BtAccess.Visible", TValue::from(false));
    }
    if (list_ == nullptr) {
        return;
    }
    const std::weak_ptr<TSettingRowItem> self = weak_from_this();
    // The write test waits for the disk; it runs once typing pauses, and an answer to an older text is dropped.
    post_to(*list_, std::chrono::milliseconds(300), [self, generation, text] {
        const auto living = self.lock();
        if (!living || living->folder_generation_ != generation) {
            return;
        }
        (void)folder_checks().run("folder check", [self, generation, text](const std::stop_token&) {
            const TFolderCheck check = check_writable_folder(text);
            post_to_main_thread([self, generation, check] {
                const auto row = self.lock();
                if (!row || row->folder_generation_ != generation || row->item() == nullptr) {
                    return;
                }
                if (const IAppSettingGuiAdapterRef adapter = row->adapter()) {
                    adapter->set_description(check.description);
                    adapter->set_accept(check.accept);
                }
                if (row->row_ != nullptr) {
                    apply_style_data(*row->row_, "BtAccess.Visible", TValue::from(check.show_access));
                }
            });
        });
    });
}

void TSettingRowItem::wire_choice(const IAppSettingRef& setting, const IAppSettingValueReadWriteRef& value,
                                  const IOptionChoicesRef& choices) {
    auto* box = qobject_cast<QComboBox*>(find_style_element(*row_, "choice"));
    (void)choices->update_choices();
    std::vector<IOptionChoiceRef> list = choices->list();
    if (choices->sorted()) {
        std::stable_sort(list.begin(), list.end(), [](const IOptionChoiceRef& a, const IOptionChoiceRef& b) {
            return a->choice_order() < b->choice_order();
        });
    }
    const auto description_of = [](const IOptionChoiceRef& choice) {
        IAppSettingGuiAdapterRef own;
        if (choice->have_gui_adapter(own) && own) {
            return own->hint();
        }
        return translate(choice->choice_help());
    };
    auto shared = std::make_shared<std::vector<IOptionChoiceRef>>(list);
    {
        const QSignalBlocker block(box);
        box->clear();
        // Flags in the list at the program's scale, in their 3:2 shape.
        box->setIconSize(QSize(px(21), px(14)));
        for (const IOptionChoiceRef& choice : list) {
            IAppSettingGuiAdapterRef own;
            QString text;
            QString tip;
            if (choice->have_gui_adapter(own) && own) {
                text = qt_text(own->title());
                tip = qt_text(own->hint());
            } else {
                text = qt_text(translate(choice->choice_caption()));
                tip = qt_text(translate(choice->choice_help()));
            }
            box->addItem(text);
            box->setItemData(box->count() - 1, tip, Qt::ToolTipRole);
            if (services_ && services_->flag_image && !choice->choice_locale().empty()) {
                const QPixmap flag = services_->flag_image(choice->choice_locale());
                if (!flag.isNull()) {
                    box->setItemIcon(box->count() - 1, QIcon(flag));
                }
            }
        }
        int index = -1;
        IOptionChoiceRef current;
        if (choices->find_choice_by_value(value->as_tvalue(), current)) {
            const auto found = std::find(list.begin(), list.end(), current);
            index = found == list.end() ? -1 : static_cast<int>(found - list.begin());
        }
        box->setCurrentIndex(index);
    }
    auto* flag = qobject_cast<QLabel*>(find_style_element(*row_, "FlagGlyph"));
    const auto show_flag = [flag, box, shared, services = services_](int index) {
        if (flag == nullptr) {
            return;
        }
        QPixmap picture;
        if (services && services->flag_image && index >= 0 && static_cast<std::size_t>(index) < shared->size()) {
            picture = services->flag_image((*shared)[static_cast<std::size_t>(index)]->choice_locale());
        }
        flag->setPixmap(picture.scaled(flag->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
        // Where the box shows the chosen entry's flag itself, a second one beside it would only repeat it.
        flag->setVisible(!picture.isNull() && (index < 0 || box->itemIcon(index).isNull()));
    };
    show_flag(box->currentIndex());
    if (services_ && services_->flag_image) {
        // A flag fetched from the service replaces the hourglass in the list and beside it.
        QObject::connect(&TFlagsImageList::instance().notifier(), &TFlagsNotifier::flag_arrived, box,
                         [box, shared, show_flag, services = services_] {
                             for (int i = 0; i < box->count() && static_cast<std::size_t>(i) < shared->size(); ++i) {
                                 const std::string& code = (*shared)[static_cast<std::size_t>(i)]->choice_locale();
                                 if (!code.empty()) {
                                     const QPixmap picture = services->flag_image(code);
                                     box->setItemIcon(i, picture.isNull() ? QIcon() : QIcon(picture));
                                 }
                             }
                             show_flag(box->currentIndex());
                         });
    }
    const std::weak_ptr<IAppSettingGuiAdapter> adapter = adapter_;
    QObject::connect(box, &QComboBox::currentIndexChanged, box, show_flag);
    QObject::connect(box, &QComboBox::currentIndexChanged, box, [value, shared, adapter, description_of](int index) {
        if (index < 0 || static_cast<std::size_t>(index) >= shared->size()) {
            (void)value->load_default();
            if (const auto row = adapter.lock()) {
                row->set_description({});
            }
            return;
        }
        const IOptionChoiceRef& choice = (*shared)[static_cast<std::size_t>(index)];
        (void)value->set_tvalue(choice->value(), true);
        if (const auto row = adapter.lock()) {
            row->set_description(description_of(choice));
        }
    });
    // Inside the box its choice explains itself; outside, the row's hint shows again.
    const std::weak_ptr<IAppSetting> weak_setting = setting;
    (void)new TEditorFocus(
        box,
        [weak_setting, adapter, box, shared, description_of] {
            if (const auto living = weak_setting.lock()) {
                living->enter_value_editor();
            }
            const int index = box->currentIndex();
            if (const auto row = adapter.lock()) {
                row->set_description(index >= 0 && static_cast<std::size_t>(index) < shared->size()
                                         ? description_of((*shared)[static_cast<std::size_t>(index)])
                                         : std::string());
            }
        },
        [weak_setting, adapter] {
            if (const auto row = adapter.lock()) {
                row->set_description({});
            }
            if (const auto living = weak_setting.lock()) {
                living->exit_value_editor();
            }
        });
    if (auto* refresh = qobject_cast<QAbstractButton*>(find_style_element(*row_, "BtRefresh"))) {
        QObject::connect(refresh, &QAbstractButton::clicked, refresh, [choices] { (void)choices->request_refresh(); });
    }
}

void TSettingRowItem::show_set_result(QListWidgetItem* item, EAppSettingValueSetResult result) {
    using enum EAppSettingValueSetResult;
    const bool rejected = result == valueset_reject || result == valueset_badtype || result == valueset_badindex;
    QFont font = item->font();
    font.setItalic(result == valueset_ok || result == valueset_warn);
    item->setFont(font);
    item->setForeground(rejected ? QBrush(theme().color(EThemeColor::danger)) : QBrush());
    item->setToolTip(rejected ? tr_("Rejected") : QString());
}

void TSettingRowItem::wire_string_list(const IAppSettingValueReadWriteRef& value) {
    auto* list = qobject_cast<QListWidget*>(find_style_element(*row_, "ListStringEdit"));
    const auto add_item = [list](const QString& text) {
        auto* item = new QListWidgetItem(text, list);
        item->setFlags(item->flags() | Qt::ItemIsEditable);
        return item;
    };
    {
        const QSignalBlocker block(list);
        list->clear();
        for (const TValue& element : value->get_values()) {
            if (!is_text_kind(element.kind())) {
                list->clear();
                break;
            }
            add_item(qt_text(tvalue_as_text(element)));
        }
    }
    const std::weak_ptr<TSettingRowItem> self = weak_from_this();
    QObject::connect(list, &QListWidget::itemChanged, list, [self, value, list](QListWidgetItem* item) {
        const int index = list->row(item);
        TValue stored;
        const std::string text = utf8_text(item->text());
        if (!value->array_get_value(index, stored) || !is_text_kind(stored.kind()) || tvalue_as_text(stored) == text) {
            return;
        }
        const EAppSettingValueSetResult result = value->array_set_value(index, TValue::from(text));
        if (const auto living = self.lock()) {
            const QSignalBlocker block(list);
            living->show_set_result(item, result);
        }
    });
    if (auto* add = qobject_cast<QAbstractButton*>(find_style_element(*row_, "StringAdd"))) {
        QObject::connect(add, &QAbstractButton::clicked, list, [value, list, add_item] {
            (void)value->array_insert_value(TValue::from(std::string()), std::numeric_limits<std::int32_t>::max());
            QListWidgetItem* item = nullptr;
            {
                const QSignalBlocker block(list);
                item = add_item(QString());
            }
            list->setCurrentItem(item);
            list->scrollToItem(item);
            list->setFocus();
            list->editItem(item);
        });
    }
    if (auto* remove = qobject_cast<QAbstractButton*>(find_style_element(*row_, "StringRemove"))) {
        QObject::connect(remove, &QAbstractButton::clicked, list, [value, list] {
            std::vector<std::int32_t> rows;
            for (QListWidgetItem* item : list->selectedItems()) {
                rows.push_back(list->row(item));
            }
            if (rows.empty() && list->count() > 0) {
                rows.push_back(list->count() - 1);
            }
            if (rows.empty()) {
                return;
            }
            (void)value->array_delete_values(rows, false);
            std::sort(rows.rbegin(), rows.rend());
            const QSignalBlocker block(list);
            for (const std::int32_t row : rows) {
                delete list->takeItem(row);
            }
        });
    }
}

void TSettingRowItem::wire_credential_list(const IAppSettingValueReadWriteRef& value) {
    auto* list = qobject_cast<QListWidget*>(find_style_element(*row_, "ListCredentialEdit"));
    const auto fill = [list, value] {
        const QSignalBlocker block(list);
        list->clear();
        const TValue all = value->as_tvalue();
        if (const auto* credentials = all.get_if<std::vector<TCredential>>()) {
            for (const TCredential& credential : *credentials) {
                list->addItem(qt_text(credential.credential_summary()));
            }
        }
    };
    fill();
    const auto handlers = [value] {
        const TValue all = value->as_tvalue();
        const auto* credentials = all.get_if<std::vector<TCredential>>();
        return credentials != nullptr ? credential_handlers(*credentials) : std::vector<TCredentialHandler>();
    };
    // The form answers with the whole edited list: a new entry named like another one replaces it.
    const auto edit = [services = services_, value, list, handlers, fill](std::int32_t index) {
        if (!services || !services->edit_global) {
            return;
        }
        std::vector<TCredentialHandler> edited = handlers();
        if (!services->edit_global(edited, index < 0 ? static_cast<std::int32_t>(edited.size()) : index, {})) {
            return;
        }
        (void)value->set_tvalue(TValue::from(handler_credentials(edited)), true);
        fill();
        const int shown = index < 0 ? list->count() - 1 : index;
        if (QListWidgetItem* item = list->item(std::min(shown, list->count() - 1))) {
            list->setCurrentItem(item);
            list->scrollToItem(item);
        }
        list->setFocus();
    };
    if (auto* add = qobject_cast<QAbstractButton*>(find_style_element(*row_, "CredentialAdd"))) {
        QObject::connect(add, &QAbstractButton::clicked, list, [edit] { edit(-1); });
    }
    if (auto* change = qobject_cast<QAbstractButton*>(find_style_element(*row_, "ButtonEdit"))) {
        QObject::connect(change, &QAbstractButton::clicked, list, [edit, list] {
            if (list->currentRow() >= 0) {
                edit(list->currentRow());
            }
        });
    }
    QObject::connect(list, &QListWidget::itemActivated, list,
                     [edit, list](QListWidgetItem* item) { edit(list->row(item)); });
    if (auto* remove = qobject_cast<QAbstractButton*>(find_style_element(*row_, "CredentialRemove"))) {
        QObject::connect(remove, &QAbstractButton::clicked, list, [value, list, fill] {
            std::vector<std::int32_t> rows;
            for (QListWidgetItem* item : list->selectedItems()) {
                rows.push_back(list->row(item));
            }
            if (rows.empty() && list->count() > 0) {
                rows.push_back(list->count() - 1);
            }
            if (!rows.empty()) {
                (void)value->array_delete_values(rows, false);
                fill();
            }
        });
    }
    // Edit needs a chosen credential and Remove one at least; a button that would do nothing is off. The list's
    // model is emptied while the widget deletes its children, when the object is no list any more: nothing to follow.
    const auto follow = [object = static_cast<QObject*>(list), change = find_style_element(*row_, "ButtonEdit"),
                         remove = find_style_element(*row_, "CredentialRemove")] {
        auto* list = qobject_cast<QListWidget*>(object);
        if (list == nullptr) {
            return;
        }
        if (change != nullptr) {
            change->setEnabled(list->currentItem() != nullptr && list->currentItem()->isSelected());
        }
        if (remove != nullptr) {
            remove->setEnabled(list->count() > 0);
        }
    };
    QObject::connect(list, &QListWidget::itemSelectionChanged, list, follow);
    QObject::connect(list->model(), &QAbstractItemModel::rowsInserted, list, follow);
    QObject::connect(list->model(), &QAbstractItemModel::rowsRemoved, list, follow);
    QObject::connect(list->model(), &QAbstractItemModel::modelReset, list, follow);
    follow();
}

void TSettingRowItem::wire_selector(const IAppSettingValueReadWriteRef& value, const IOptionChoicesRef& choices) {
    auto* selected = qobject_cast<QListWidget*>(find_style_element(*row_, "ListSelected"));
    auto* available = qobject_cast<QListWidget*>(find_style_element(*row_, "ListAvailable"));
    if (selected == nullptr || available == nullptr) {
        return;
    }
    (void)choices->update_choices();
    for (const IOptionChoiceRef& choice : choices->list()) {
        choice->set_choice_inuse(false);
    }
    const TValue whole = value->as_tvalue();
    const auto* records = whole.get_if<std::vector<TSettingIdNumber>>();
    const bool id_number = records != nullptr && !records->empty();
    const auto add_item = [this](QListWidget* list, const IOptionChoiceRef& choice, std::int32_t number) {
        IAppSettingGuiAdapterRef own;
        const bool adapted = choice->have_gui_adapter(own) && own;
        auto* item = new QListWidgetItem(qt_text(adapted ? own->title() : translate(choice->choice_caption())), list);
        item->setData(Qt::UserRole, qt_text(choice->choice_name()));
        item->setData(selector_number_role, number);
        item->setToolTip(qt_text(adapted ? own->hint() : translate(choice->choice_help())));
        if (!choice->available()) {
            item->setFlags(item->flags() & ~Qt::ItemIsEnabled);
        }
        if (services_ && services_->flag_image) {
            const std::string flag = choice->choice_locale().empty() ? choice->value_string() : choice->choice_locale();
            const QPixmap picture = services_->flag_image(flag);
            if (!picture.isNull()) {
                item->setIcon(QIcon(picture));
            }
        }
    };
    {
        const QSignalBlocker block_selected(selected);
        const QSignalBlocker block_available(available);
        selected->clear();
        available->clear();
        if (id_number) {
            // Choices that the records leave out are not offered.
            for (const TSettingIdNumber& record : *records) {
                IOptionChoiceRef choice;
                if (choices->find_choice_by_name(record.id, choice, false) && choice) {
                    choice->set_choice_inuse(record.enabled);
                    add_item(record.enabled ? selected : available, choice, std::max(record.number, 0));
                }
            }
        } else {
            for (const TValue& element : value->get_values()) {
                IOptionChoiceRef choice;
                if (choices->find_choice_by_name(tvalue_as_text(element), choice, false) && choice) {
                    choice->set_choice_inuse(true);
                    add_item(selected, choice, 0);
                }
            }
            for (const IOptionChoiceRef& choice : choices->list()) {
                if (!choice->choice_inuse()) {
                    add_item(available, choice, 0);
                }
            }
        }
    }
    auto* lists = new TSelectorLists(value, selected, available, id_number);
    auto* selected_list = dynamic_cast<TSelectorList*>(selected);
    auto* available_list = dynamic_cast<TSelectorList*>(available);
    if (selected_list != nullptr && available_list != nullptr) {
        selected_list->pair(available_list, true, {});
        available_list->pair(selected_list, false, [lists] { lists->move_marked(true); });
    }
    if (auto* add = qobject_cast<QAbstractButton*>(find_style_element(*row_, "BtAdd"))) {
        QObject::connect(add, &QAbstractButton::clicked, lists, [lists] { lists->move_marked(false); });
    }
    if (auto* remove = qobject_cast<QAbstractButton*>(find_style_element(*row_, "BtRemove"))) {
        QObject::connect(remove, &QAbstractButton::clicked, lists, [lists] { lists->move_marked(true); });
    }
    if (auto* down = qobject_cast<QAbstractButton*>(find_style_element(*row_, "ButtonDown"))) {
        QObject::connect(down, &QAbstractButton::clicked, lists, [lists, selected] {
            if (QListWidgetItem* item = selected->currentItem()) {
                lists->step_place(item, 1);
            }
        });
    }
    const auto show_description = [adapter = adapter_](QListWidgetItem* item) {
        if (const auto row = adapter.lock(); row && item != nullptr) {
            row->set_description(utf8_text(item->toolTip()));
        }
    };
    QObject::connect(selected, &QListWidget::currentItemChanged, selected, show_description);
}

void TSettingRowItem::wire_grip() {
    auto* handle = find_style_element(*row_, "HeightAdjust");
    struct Grip final : QObject {
        std::weak_ptr<TSettingRowItem> row;
        bool dragging = false;
        int start_y = 0;
        int start_height = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            const auto living = row.lock();
            if (!living || living->item() == nullptr) {
                return false;
            }
            const QEvent::Type type = event->type();
            if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease) {
                return false;  // only mouse events are taken for one below
            }
            auto* mouse = static_cast<QMouseEvent*>(event);
            switch (type) {
                case QEvent::MouseButtonPress:
                    if (mouse->button() == Qt::LeftButton && !dragging) {
                        dragging = true;
                        start_y = static_cast<int>(mouse->globalPosition().y());
                        start_height = living->item()->sizeHint().height();
                        return true;
                    }
                    return false;
                case QEvent::MouseMove:
                    if (dragging) {
                        const int height = start_height + static_cast<int>(mouse->globalPosition().y()) - start_y;
                        living->custom_height_ = std::clamp(height, px(100), px(500));
                        if (living->row() != nullptr) {
                            for (QListWidget* list : living->row()->findChildren<QListWidget*>()) {
                                list->setMaximumHeight(QWIDGETSIZE_MAX);
                            }
                        }
                        living->fit();
                        return true;
                    }
                    return false;
                case QEvent::MouseButtonRelease:
                    dragging = false;
                    return false;
                default:
                    return false;
            }
        }
    };
    auto* grip = new Grip();
    grip->setParent(handle);
    grip->row = weak_from_this();
    handle->installEventFilter(grip);
}

TAppSettingsGUIAdapter::TAppSettingsGUIAdapter(IAppSettingsRef settings, QLineEdit* search_edit,
                                               QListWidget* search_result, QListWidget* setting_list,
                                               TSettingsGuiServices services)
    : Fsettings(std::move(settings)),
      FSearchEdit(search_edit),
      FSelectBox(search_result),
      FSettingsBox(setting_list),
      Fservices(std::make_shared<TSettingsGuiServices>(std::move(services))) {
    Fconnections.push_back(
        QObject::connect(FSettingsBox->verticalScrollBar(), &QScrollBar::valueChanged, FSettingsBox, [this] {
            close_dropdowns();
            build_rows_near_view();
        }));
    // Rows wrap their descriptions: their heights follow the list's width.
    struct Resize final : QObject {
        TAppSettingsGUIAdapter* owner = nullptr;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Resize) {
                for (const auto& row : owner->Frows) {
                    row->fit();
                }
                owner->build_rows_near_view();
                owner->show_no_match();
            }
            return false;
        }
    };
    auto* resize = new Resize();
    resize->owner = this;
    resize->setParent(FSettingsBox);
    FSettingsBox->viewport()->installEventFilter(resize);
    Fresize_filter = resize;
    make_no_match();
    generate_settings_gui();
    Fconnections.push_back(QObject::connect(FSearchEdit, &QLineEdit::textChanged, FSearchEdit,
                                            [this](const QString& text) { search_changed(text); }));
    Fconnections.push_back(QObject::connect(FSelectBox, &QListWidget::itemClicked, FSelectBox,
                                            [this](QListWidgetItem* item) { navigation_clicked(item); }));
    // A control reached with the keyboard brings its row into view, and so the rows after it get their controls.
    Fconnections.push_back(QObject::connect(qApp, &QApplication::focusChanged, FSettingsBox,
                                            [this](QWidget*, QWidget* now) { follow_focus(now); }));
}

namespace {

/// A list shows its focus on its current row; when the level or the search has hidden that row, the first row shown
/// becomes the current one, and the selection stays as it is.
void show_focus_on_a_shown_row(QListWidget& list) {
    if (list.currentItem() != nullptr && !list.currentItem()->isHidden()) {
        return;
    }
    for (int i = 0; i < list.count(); ++i) {
        if (!list.item(i)->isHidden()) {
            list.setCurrentItem(list.item(i), QItemSelectionModel::NoUpdate);
            return;
        }
    }
}

}  // namespace

void TAppSettingsGUIAdapter::follow_focus(QWidget* focused) {
    if (focused != nullptr && (focused == FSettingsBox || focused == FSelectBox)) {
        show_focus_on_a_shown_row(*static_cast<QListWidget*>(focused));
        return;
    }
    if (focused == nullptr || FSettingsBox == nullptr || !FSettingsBox->viewport()->isAncestorOf(focused)) {
        return;
    }
    for (const auto& row : Frows) {
        if (row->item() != nullptr && row->row() != nullptr && row->row()->isAncestorOf(focused)) {
            FSettingsBox->scrollToItem(row->item(), QAbstractItemView::EnsureVisible);
            build_rows_near_view();
            return;
        }
    }
}

namespace {

bool takes_tab(const QWidget& widget, const QWidget& window) {
    return (widget.focusPolicy() & Qt::TabFocus) == Qt::TabFocus && widget.focusProxy() == nullptr &&
           widget.isEnabled() && widget.isVisibleTo(&window);
}

/// The controls of `window` that Tab stops at, in the toolkit's order, which is the order they were made in.
std::vector<QWidget*> tab_stops(QWidget& window, const QWidget* inside = nullptr) {
    std::vector<QWidget*> stops;
    for (QWidget* widget = window.nextInFocusChain(); widget != nullptr && widget != &window;
         widget = widget->nextInFocusChain()) {
        if (takes_tab(*widget, window) && (inside == nullptr || inside->isAncestorOf(widget))) {
            stops.push_back(widget);
        }
    }
    return stops;
}

}  // namespace

QWidget* TAppSettingsGUIAdapter::next_focus(QWidget& window, QWidget* from, bool forward) const {
    if (FSettingsBox == nullptr || from == nullptr) {
        return nullptr;
    }
    QWidget* viewport = FSettingsBox->viewport();
    // The editor rows in the order the list shows them; rows are built late, so the toolkit's order is not theirs.
    std::vector<std::shared_ptr<TSettingRowItem>> rows;
    std::ptrdiff_t current = -1;
    for (const auto& row : Frows) {
        if (row->item() == nullptr || row->item()->listWidget() != FSettingsBox || row->item()->isHidden()) {
            continue;
        }
        if (row->row() != nullptr && row->row()->isAncestorOf(from)) {
            current = static_cast<std::ptrdiff_t>(rows.size());
        }
        rows.push_back(row);
    }
    const auto stops_of = [&](const std::shared_ptr<TSettingRowItem>& row) {
        row->ensure_built();
        return row->row() != nullptr ? tab_stops(window, row->row()) : std::vector<QWidget*>();
    };
    // The first or last control of the rows from `start` on, walking in the direction of the key.
    const auto row_stop = [&](std::ptrdiff_t start) -> QWidget* {
        for (std::ptrdiff_t i = start; i >= 0 && i < static_cast<std::ptrdiff_t>(rows.size()); i += forward ? 1 : -1) {
            const auto stops = stops_of(rows[static_cast<std::size_t>(i)]);
            if (!stops.empty()) {
                return forward ? stops.front() : stops.back();
            }
        }
        return nullptr;
    };
    std::vector<QWidget*> outside;
    for (QWidget* widget : tab_stops(window)) {
        if (!viewport->isAncestorOf(widget)) {
            outside.push_back(widget);
        }
    }
    const auto list_at = std::find(outside.begin(), outside.end(), FSettingsBox.data());
    if (list_at == outside.end()) {
        return nullptr;
    }
    const auto around = [&](std::vector<QWidget*>::const_iterator at) {
        const auto count = static_cast<std::ptrdiff_t>(outside.size());
        const auto index = (at - outside.cbegin() + (forward ? 1 : -1) + count) % count;
        return outside[static_cast<std::size_t>(index)];
    };
    if (current >= 0) {
        const auto stops = stops_of(rows[static_cast<std::size_t>(current)]);
        const auto at = std::find(stops.begin(), stops.end(), from);
        if (at != stops.end() && (forward ? at + 1 != stops.end() : at != stops.begin())) {
            return forward ? *(at + 1) : *(at - 1);
        }
        if (QWidget* next = row_stop(current + (forward ? 1 : -1))) {
            return next;
        }
        // Past the first row the list itself, past the last the controls that follow the list.
        return forward ? around(list_at) : FSettingsBox.data();
    }
    const auto at = std::find(outside.cbegin(), outside.cend(), from);
    if (at == outside.cend()) {
        return nullptr;
    }
    if (forward && *at == FSettingsBox) {
        if (QWidget* first = row_stop(0)) {
            return first;
        }
    }
    QWidget* next = around(at);
    if (!forward && next == FSettingsBox) {
        if (QWidget* last = row_stop(static_cast<std::ptrdiff_t>(rows.size()) - 1)) {
            return last;
        }
    }
    return next;
}

TAppSettingsGUIAdapter::~TAppSettingsGUIAdapter() {
    for (const QMetaObject::Connection& connection : Fconnections) {
        QObject::disconnect(connection);
    }
    delete Fresize_filter.data();
    detach_rows();
    for (const IAppSettingGuiAdapterRef& adapter : FGuiAdapters) {
        adapter->set_gui_objects(nullptr, nullptr);
    }
}

void TAppSettingsGUIAdapter::make_no_match() {
    // An empty result says so, over the editor list, instead of two blank panes.
    auto* notice = new QWidget(FSettingsBox->viewport());
    notice->setObjectName("NoMatch");
    notice->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* column = new QVBoxLayout(notice);
    column->setContentsMargins(px(24), px(24), px(24), px(24));
    column->setSpacing(px(8));
    column->addStretch(1);
    auto* icon = new QLabel(notice);
    icon->setObjectName("NoMatchIcon");
    icon->setAlignment(Qt::AlignCenter);
    const auto draw_icon = [icon] {
        icon->setPixmap(themed_pixmap("search", px(32), EThemeColor::text_muted, icon->devicePixelRatioF()));
    };
    draw_icon();
    QObject::connect(&theme(), &Theme::changed, icon, draw_icon);
    auto* title = new QLabel(notice);
    title->setObjectName("NoMatchText");
    title->setTextFormat(Qt::PlainText);
    title->setAlignment(Qt::AlignCenter);
    title->setWordWrap(true);
    Theme::set_heading_font(*title, 1.15, QFont::DemiBold);
    auto* advice = new QLabel(notice);
    advice->setObjectName("NoMatchAdvice");
    advice->setTextFormat(Qt::PlainText);
    advice->setAlignment(Qt::AlignCenter);
    advice->setWordWrap(true);
    Theme::set_style_lookup(*advice, "muted");
    column->addWidget(icon);
    column->addWidget(title);
    column->addWidget(advice);
    column->addStretch(2);
    notice->hide();
    FNoMatch = notice;
}

void TAppSettingsGUIAdapter::place_no_match() {
    if (FNoMatch != nullptr && FSettingsBox != nullptr) {
        FNoMatch->setGeometry(FSettingsBox->viewport()->rect());
    }
}

void TAppSettingsGUIAdapter::show_no_match() {
    if (FNoMatch == nullptr) {
        return;
    }
    const std::string term = Fsettings->search_term();
    const bool none = !term.empty() && std::none_of(FGuiAdapters.begin(), FGuiAdapters.end(),
                                                    [](const IAppSettingGuiAdapterRef& row) { return row->visible(); });
    if (none) {
        place_no_match();
        auto* text = FNoMatch->findChild<QLabel*>("NoMatchText");
        // The line wraps between words; a term longer than the line loses its middle, so that its ends and the
        // closing quote stay. A reader of the screen hears it whole.
        const QMargins margins = FNoMatch->layout()->contentsMargins();
        const int room = FNoMatch->width() - margins.left() - margins.right();
        const QFontMetrics metrics(text->font());
        const QString whole = qt_text(term);
        QString shown =
            metrics.elidedText(whole, Qt::ElideMiddle, std::max(room - metrics.horizontalAdvance("\"\". "), px(40)));
        // The ellipsis would let the line break inside the term.
        const QChar joiner(0x2060);
        shown.replace(QChar(0x2026), QString(joiner) + QChar(0x2026) + joiner);
        text->setText(qt_text(translate_fmt("No setting matches \"%s\".", utf8_text(shown))));
        FNoMatch->findChild<QLabel*>("NoMatchAdvice")
            ->setText(tr_("Check the spelling, or try a shorter or another word."));
        FNoMatch->setAccessibleName(qt_text(translate_fmt("No setting matches \"%s\".", term)));
    }
    FNoMatch->setVisible(none);
}

void TAppSettingsGUIAdapter::build_rows_near_view() {
    build_pending_ = false;
    if (FSettingsBox == nullptr) {
        return;
    }
    // The rows in view and a page above and below it; each one built changes the places of those after it.
    const QRect view = FSettingsBox->viewport()->rect();
    const QRect near = view.adjusted(0, -view.height(), 0, view.height());
    for (bool built = true; built;) {
        built = false;
        for (const auto& row : Frows) {
            if (row->waiting() && !row->item()->isHidden() &&
                FSettingsBox->visualItemRect(row->item()).intersects(near)) {
                row->ensure_built();
                built = true;
            }
        }
    }
}

void TAppSettingsGUIAdapter::schedule_build() {
    if (!build_pending_ && FSettingsBox != nullptr) {
        build_pending_ = true;
        post_to(*FSettingsBox, [this, alive = std::weak_ptr<bool>(Falive)] {
            if (alive.lock()) {
                build_rows_near_view();
            }
        });
    }
}

void TAppSettingsGUIAdapter::end_batches() {
    // Each row measured once, when all its data are there.
    for (const auto& row : Frows) {
        row->end_batch();
    }
}

void TAppSettingsGUIAdapter::detach_rows() {
    for (const auto& row : Frows) {
        row->detach();
    }
    Frows.clear();
}

void TAppSettingsGUIAdapter::generate_settings_gui() {
    FSelectBox->setUpdatesEnabled(false);
    FSettingsBox->setUpdatesEnabled(false);
    detach_rows();
    FSelectBox->clear();
    FSettingsBox->clear();
    FGuiAdapters.clear();
    const auto make_row = [this](QListWidget* list, bool edit, const IAppSettingGuiAdapterRef& adapter) {
        auto* item = new QListWidgetItem(list);
        auto row = std::make_shared<TSettingRowItem>(list, item, edit, adapter, Fservices);
        row->begin_batch();
        if (edit) {
            row->build_when_near([this] { schedule_build(); });
        }
        Frows.push_back(row);
        return row;
    };
    try {
        for (const IAppSettingGroupRef& group : Fsettings->group_list()) {
            IAppSettingGuiAdapterRef group_row;
            if (!group->have_gui_adapter(group_row) || !group_row) {
                continue;
            }
            const auto select = make_row(FSelectBox, false, group_row);
            const auto edit = make_row(FSettingsBox, true, group_row);
            (void)group_row->set_gui_objects(edit, select);
            for (const IAppSettingRef& setting : group->settings_list()) {
                IAppSettingGuiAdapterRef setting_row;
                if (!setting->have_gui_adapter(setting_row) || !setting_row) {
                    continue;
                }
                const auto setting_select = make_row(FSelectBox, false, setting_row);
                setting_select->set_visible(false);
                const auto setting_edit = make_row(FSettingsBox, true, setting_row);
                setting_edit->set_enabled(!setting->gui_readonly());
                (void)setting_row->set_gui_objects(setting_edit, setting_select);
                setting_edit->set_enabled(!setting->gui_readonly());
                FGuiAdapters.push_back(setting_row);
            }
        }
        Fsettings->refresh_visibility();
    } catch (...) {
        end_batches();
        FSelectBox->setUpdatesEnabled(true);
        FSettingsBox->setUpdatesEnabled(true);
        throw;
    }
    end_batches();
    build_rows_near_view();
    show_no_match();
    FSelectBox->setUpdatesEnabled(true);
    FSettingsBox->setUpdatesEnabled(true);
}

bool TAppSettingsGUIAdapter::start_edit_settings() {
    return Fsettings->editing_start();
}

bool TAppSettingsGUIAdapter::end_edit_settings(bool was_cancelled) {
    return Fsettings->editing_end(was_cancelled);
}

void TAppSettingsGUIAdapter::search_changed(const QString& text) {
    FSelectBox->setUpdatesEnabled(false);
    FSettingsBox->setUpdatesEnabled(false);
    const std::string term(trim(utf8_text(text)));
    if (term != Fsettings->search_term()) {
        Fsettings->set_search_term(term);
    }
    show_no_match();
    FSelectBox->setUpdatesEnabled(true);
    FSettingsBox->setUpdatesEnabled(true);
}

void TAppSettingsGUIAdapter::navigation_clicked(QListWidgetItem* item) {
    for (const auto& row : Frows) {
        if (row->item() != item) {
            continue;
        }
        const IAppSettingGuiAdapterRef adapter = row->adapter();
        const auto target = adapter ? std::dynamic_pointer_cast<TSettingRowItem>(adapter->edit_object()) : nullptr;
        if (target && target->item() != nullptr) {
            FSettingsBox->scrollToItem(target->item(), QAbstractItemView::PositionAtTop);
            // The rows built on the way have their own heights now: the target may have moved.
            build_rows_near_view();
            FSettingsBox->scrollToItem(target->item(), QAbstractItemView::PositionAtTop);
            FSettingsBox->setCurrentItem(target->item());
        }
        return;
    }
}

void TAppSettingsGUIAdapter::close_dropdowns() {
    for (const auto& row : Frows) {
        row->close_dropdown();
    }
}

QListWidgetItem* TAppSettingsGUIAdapter::edit_item_of(std::string_view setting_name) const {
    IAppSettingRef setting;
    IAppSettingGuiAdapterRef adapter;
    if (!Fsettings->setting_find(setting_name, setting) || !setting->have_gui_adapter(adapter) || !adapter) {
        return nullptr;
    }
    const auto row = std::dynamic_pointer_cast<TSettingRowItem>(adapter->edit_object());
    if (row) {
        row->ensure_built();
    }
    return row ? row->item() : nullptr;
}

QWidget* TAppSettingsGUIAdapter::edit_widget_of(std::string_view setting_name) const {
    QListWidgetItem* item = edit_item_of(setting_name);
    return item == nullptr ? nullptr : FSettingsBox->itemWidget(item);
}

}  // namespace zorv
