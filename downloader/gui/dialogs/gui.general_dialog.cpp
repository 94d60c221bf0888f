#include "downloader/gui/dialogs/gui.general_dialog.hpp"

#include <map>

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTextDocument>
#include <QVBoxLayout>

#include "core/base/core_interfaces.hpp"
#include "core/base/strings.hpp"
#include "core/base/type_registry.hpp"
#include "core/log/log_objects.hpp"
#include "core/os/os.utils.shell.hpp"
#include "downloader/gui/logic/utils.actions.hpp"
#include "downloader/gui/widgets/gui.html_label.hpp"
#include "downloader/gui/widgets/gui.icons.hpp"
#include "downloader/gui/widgets/gui.text.hpp"
#include "downloader/gui/widgets/gui.theme.hpp"
#include "downloader/localisation/localisation.interfaces.hpp"
#include "downloader/settings/appsettings.core.hpp"

namespace zorv {

namespace {

[[nodiscard]] std::shared_ptr<IAppSetting> remembered_setting(const TDialogParameters& params) {
    const auto found = params.find("ioption");
    if (found == params.end()) {
        return nullptr;
    }
    const auto* setting = std::get_if<std::shared_ptr<IAppSetting>>(&found->second);
    return setting != nullptr ? *setting : nullptr;
}

struct TypeIcon {
    TMsgDlgType type;
    const char* icon;
    EThemeColor colour;
};
constexpr std::array<TypeIcon, 4> type_icons = {{
    {TMsgDlgType::mtWarning, "warning", EThemeColor::warning},
    {TMsgDlgType::mtError, "error", EThemeColor::danger},
    {TMsgDlgType::mtInformation, "info", EThemeColor::accent},
    {TMsgDlgType::mtConfirmation, "help", EThemeColor::accent},
}};

/// Follows each key from press to release across the program's windows. One hold of a key is a "stroke"; the
/// repeats of a held key belong to its stroke, also when the display sends each repeat as a release and a press of
/// the same moment.
class TKeyStrokes final : public QObject {
public:
    static TKeyStrokes& instance() {
        static auto* strokes = [] {
            auto* made = new TKeyStrokes(QCoreApplication::instance());
            QCoreApplication::instance()->installEventFilter(made);
            return made;
        }();
        return *strokes;
    }

    /// The stroke that `key` is in or last was in; 0 for a key never pressed.
    [[nodiscard]] std::uint64_t stroke_of(int key) const {
        const auto found = keys_.find(key);
        return found == keys_.end() ? 0 : found->second.stroke;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
            note(*static_cast<QKeyEvent*>(event));
        }
        return QObject::eventFilter(watched, event);
    }

private:
    using QObject::QObject;

    /// A release followed this closely by a press of the same key is a repeat, not a new stroke.
    static constexpr quint64 repeat_gap_ms = 20;

    struct TKeyState {
        std::uint64_t stroke = 0;
        bool down = false;
        quint64 released_at = 0;
        quint64 last_event = 0;
    };

    void note(const QKeyEvent& key) {
        TKeyState& state = keys_[key.key()];
        const quint64 at = key.timestamp();
        // An event that travels up to the parents is seen again: once is enough.
        if (state.stroke != 0 && at == state.last_event &&
            key.type() == (state.down ? QEvent::KeyPress : QEvent::KeyRelease)) {
            return;
        }
        state.last_event = at;
        if (key.type() == QEvent::KeyRelease) {
            state.down = false;
            state.released_at = at;
            return;
        }
        const bool repeat = key.isAutoRepeat() || state.down ||
                            (state.stroke != 0 && at >= state.released_at && at - state.released_at <= repeat_gap_ms);
        if (!repeat) {
            state.stroke = next_stroke_++;
        }
        state.down = true;
    }

    std::map<int, TKeyState> keys_;
    std::uint64_t next_stroke_ = 1;
};

}  // namespace

/// What the notification service holds: it outlives the dialog only while a notification is on show.
class TGeneralDialog::Connector final : public InotificationGuiConnector {
public:
    explicit Connector(TGeneralDialog* dialog) : dialog_(dialog) {}

    [[nodiscard]] std::string getdialog_id() const override { return TGeneralDialog::dialog_id; }

    bool show_dialog(const INotificationInstanceRef& invoker, TOnCompleteNotifEvent completion_event) override {
        if (dialog_.isNull()) {
            return false;
        }
        if (!dialog_->current()) {
            return dialog_->show_notification(invoker, std::move(completion_event));
        }
        // Another notification is up: this one gets a dialog of its own on top, gone once answered.
        auto* nested = new TGeneralDialog(dialog_);
        dialog_->nested_.emplace_back(nested);
        nested->delete_when_answered_ = true;
        return nested->show_notification(invoker, std::move(completion_event));
    }

    bool close_dialog(bool /*forced*/) override {
        if (dialog_.isNull() || !dialog_->current()) {
            return false;
        }
        for (const auto& nested : dialog_->nested_) {
            if (nested && nested->current()) {
                nested->answer(nested->escape_result());
            }
        }
        dialog_->answer(dialog_->escape_result());
        return true;
    }

    void update_dialog(const std::shared_ptr<void>& /*sender*/, std::string_view /*param*/) override {
        if (!dialog_.isNull()) {
            dialog_->refresh_texts();
        }
    }

private:
    QPointer<TGeneralDialog> dialog_;
};

TGeneralDialog::TGeneralDialog(QWidget* parent) : QDialog(parent), connector_(std::make_shared<Connector>(this)) {
    Theme::set_style_lookup(*this, "GeneralDialog");
    setSizeGripEnabled(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(px(24), px(24), px(24), px(16));
    layout->setSpacing(px(16));

    auto* header = new QHBoxLayout;
    header->setSpacing(px(12));
    icon_ = new QLabel(this);
    icon_->setAlignment(Qt::AlignTop);
    header->addWidget(icon_, 0, Qt::AlignTop);
    title_ = new HtmlLabel(this);
    title_->setObjectName("diagtitle");
    title_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    header->addWidget(title_, 1);
    layout->addLayout(header);

    body_ = new HtmlLabel;
    body_->setObjectName("diagcontent");
    body_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    body_area_ = new QScrollArea(this);
    body_area_->setWidget(body_);
    body_area_->setWidgetResizable(true);
    body_area_->setFrameShape(QFrame::NoFrame);
    body_area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(body_area_, 1);

    remember_ = new QCheckBox(qt_text(translate(ZORV_TX("Remember my choice"))), this);
    layout->addWidget(remember_);

    button_row_ = new QHBoxLayout;
    button_row_->setSpacing(px(8));
    layout->addLayout(button_row_);

    countdown_timer_.setInterval(1000);
    connect(&countdown_timer_, &QTimer::timeout, this, &TGeneralDialog::tick);
    (void)TKeyStrokes::instance();
    // Keys reach the focused child first: each child that can hold the focus is watched.
    for (QWidget* watched : std::initializer_list<QWidget*>{this, title_, body_, body_area_, remember_}) {
        watched->installEventFilter(this);
    }
}

TGeneralDialog::~TGeneralDialog() {
    if (invoker_) {
        // A dialog destroyed while up still answers, so that the queue goes on.
        answer(escape_result());
    }
    for (const QPointer<QPushButton>& button : retired_) {
        delete button.data();
    }
}

TGeneralDialog* TGeneralDialog::create_registered(QWidget* parent) {
    auto* dialog = new TGeneralDialog(parent);
    dialog->register_connector();
    return dialog;
}

void TGeneralDialog::register_connector() {
    get_notification_service()->RegisterGuiConnector(connector_);
}

bool TGeneralDialog::show_notification(const INotificationInstanceRef& invoker,
                                       TOnCompleteNotifEvent completion_event) {
    if (!invoker || invoker_) {
        return false;
    }
    const TDialogParameters params = invoker->dialog_parameters();
    if (const auto setting = remembered_setting(params)) {
        if (const auto remembered = static_cast<std::int32_t>(setting->current_value()->as_integer());
            remembered != 0) {
            invoker->set_modal_result(remembered);
            if (completion_event) {
                completion_event(invoker);
            }
            return true;
        }
    }
    invoker_ = invoker;
    completion_ = std::move(completion_event);
    held_strokes_.clear();
    for (const int key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space, Qt::Key_Escape}) {
        held_strokes_[key] = TKeyStrokes::instance().stroke_of(key);
    }
    if (auto internal = std::dynamic_pointer_cast<INotificationInstanceInternal>(invoker)) {
        internal->set_state(ENotificationInstanceState::notification_state_showing);
    }
    refresh_texts();
    const SDialogFlags flags = invoker->dialog_flags();
    remember_->setChecked(false);
    remember_->setVisible(flags.contains(EDialogFlags::dialogflag_remember_enabled));
    build_buttons(invoker->dialog_buttons());

    auto_result_ = 0;
    std::uint32_t delay = 0;
    seconds_left_ = 0;
    if (invoker->have_auto_answer(auto_result_, delay)) {
        seconds_left_ = static_cast<int>(std::max<std::uint32_t>(delay, 1));
        countdown_timer_.start();
    }
    update_countdown();

    setWindowModality(flags.contains(EDialogFlags::dialogflag_modal) ? Qt::ApplicationModal : Qt::NonModal);
    fit_to_content();
    Theme::center_on_cursor_screen(*this);
    // Never a loop of its own: the caller's turn of the event loop goes on.
    theme().fade_in(this, 150);
    raise();
    activateWindow();
    return true;
}

void TGeneralDialog::fit_to_content() {
    // A fixed width reads well; the body scrolls only past half the screen.
    const int width = px(480);
    const QMargins margins = layout()->contentsMargins();
    setFixedWidth(width);
    const int text_width = width - margins.left() - margins.right();
    int limit = px(320);
    if (const QScreen* screen = this->screen()) {
        limit = std::max(limit, screen->availableGeometry().height() / 2);
    }
    const int icon_width = icon_->isVisibleTo(this) ? px(32) + px(12) : 0;
    if (title_->isVisibleTo(this)) {
        title_->setFixedHeight(title_->heightForWidth(text_width - icon_width));
    }
    const int wanted = body_->heightForWidth(text_width);
    body_area_->setFixedHeight(std::min(std::max(wanted, 0), limit));
    body_area_->setVerticalScrollBarPolicy(wanted > limit ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    body_area_->setVisible(!body_->html().isEmpty());
    adjustSize();
}

void TGeneralDialog::refresh_texts() {
    if (!invoker_) {
        return;
    }
    // The one dialog is made at start, before a translation has loaded.
    remember_->setText(qt_text(translate(ZORV_TX("Remember my choice"))));
    const TDialogParameters params = invoker_->dialog_parameters();
    const std::string title = param_text(params, "title");
    title_->set_html(title);
    title_->setVisible(!title.empty());
    QTextDocument plain;
    plain.setHtml(qt_text(title));
    setWindowTitle(plain.toPlainText().simplified());
    body_->set_html(param_text(params, "body"));
    setAccessibleName(windowTitle());
    icon_->clear();
    icon_->setVisible(false);
    const auto type = params.find("dialog_type");
    if (type == params.end()) {
        return;
    }
    if (const auto* kind = std::get_if<TMsgDlgType>(&type->second)) {
        for (const TypeIcon& row : type_icons) {
            if (row.type == *kind) {
                icon_->setPixmap(themed_pixmap(row.icon, px(32), row.colour, devicePixelRatioF()));
                icon_->setVisible(true);
            }
        }
    }
}

void TGeneralDialog::build_buttons(const TButtonList& buttons) {
    std::erase_if(retired_, [](const QPointer<QPushButton>& button) { return button.isNull(); });
    for (QPushButton* old : button_widgets_) {
        // The old button may be the one whose click shows the next notification: it goes once that click is over.
        old->hide();
        old->setParent(nullptr);
        old->deleteLater();
        retired_.emplace_back(old);
    }
    button_widgets_.clear();
    while (QLayoutItem* item = button_row_->takeAt(0)) {
        delete item;
    }
    buttons_ = buttons;
    buttons_.ClearButtonObjects();
    button_row_->addStretch(1);
    QPushButton* preferred = nullptr;
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        const TButtonRec& rec = buttons_[i];
        auto* button = new QPushButton(qt_text(rec.Caption), this);
        button->setAutoDefault(false);
        button->setAccessibleName(button->text());
        button->installEventFilter(this);
        if (const auto style = rec.property("StyleLookup")) {
            Theme::set_style_lookup(*button, *style);
            if (equals_nocase(*style, "ButtonStyleAction1Zorv") && preferred == nullptr) {
                preferred = button;
            }
        }
        if (const auto hint = rec.property("hint"); hint && !hint->empty()) {
            button->setToolTip(qt_text(*hint).toHtmlEscaped());
        }
        connect(button, &QPushButton::clicked, this, [this, i] { clicked(i); });
        buttons_.SetButtonObject(i, button);
        button_row_->addWidget(button);
        button_widgets_.push_back(button);
    }
    if (preferred == nullptr && !button_widgets_.empty()) {
        preferred = button_widgets_.front();
    }
    if (preferred != nullptr) {
        preferred->setDefault(true);
        preferred->setFocus();
    }
}

void TGeneralDialog::clicked(std::size_t index) {
    if (!invoker_ || index >= buttons_.size()) {
        return;
    }
    const TButtonRec button = buttons_[index];
    if (button.OnClick) {
        button.OnClick(button);
    }
    const std::int32_t result = button.ModalResult();
    if (result == mrOpenLog) {
        (void)open_program_log();
        return;
    }
    if (!button.Action.empty()) {
        PerformActions(button.Action, false);
    }
    if (invoker_ && result != 0) {
        answer(result);
    }
}

bool open_program_log() {
    std::vector<std::string> files;
    return get_used_log_files(files) && !files.empty() && shell_open(files.front());
}

std::int32_t TGeneralDialog::escape_result() const {
    for (const std::int32_t result : {8, 2, 7}) {
        if (buttons_.GetButton(result)) {
            return result;
        }
    }
    return 2;
}

void TGeneralDialog::answer(std::int32_t modal_result) {
    if (!invoker_ || answering_) {
        return;
    }
    answering_ = true;
    countdown_timer_.stop();
    seconds_left_ = 0;
    const INotificationInstanceRef instance = std::move(invoker_);
    invoker_.reset();
    instance->set_modal_result(modal_result);
    if (remember_->isVisibleTo(this) && remember_->isChecked()) {
        if (const auto setting = remembered_setting(instance->dialog_parameters())) {
            setting->commit(TValue::from(modal_result));
        } else if (auto internal = std::dynamic_pointer_cast<INotificationInstanceInternal>(instance)) {
            internal->set_dialog_return("remember");
        }
    }
    TOnCompleteNotifEvent completion = std::move(completion_);
    completion_ = nullptr;
    QDialog::done(modal_result);
    answering_ = false;
    if (completion) {
        completion(instance);
    }
    if (delete_when_answered_) {
        deleteLater();
    }
}

void TGeneralDialog::done(int result) {
    if (invoker_ && !answering_) {
        answer(result);
        return;
    }
    QDialog::done(result);
}

void TGeneralDialog::reject() {
    if (invoker_) {
        answer(escape_result());
        return;
    }
    QDialog::reject();
}

bool TGeneralDialog::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        // A key that was already down when this notification came up answers only once it is pressed anew.
        const auto* key = static_cast<QKeyEvent*>(event);
        const auto held = held_strokes_.find(key->key());
        if (held != held_strokes_.end() && held->second != 0 &&
            TKeyStrokes::instance().stroke_of(key->key()) == held->second) {
            event->accept();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TGeneralDialog::closeEvent(QCloseEvent* event) {
    if (invoker_) {
        answer(escape_result());
    }
    event->accept();
}

void TGeneralDialog::tick() {
    if (seconds_left_ <= 0) {
        countdown_timer_.stop();
        return;
    }
    --seconds_left_;
    update_countdown();
    if (seconds_left_ == 0) {
        answer(auto_result_);
    }
}

void TGeneralDialog::update_countdown() {
    for (std::size_t i = 0; i < buttons_.size() && i < button_widgets_.size(); ++i) {
        QString caption = qt_text(buttons_[i].Caption);
        if (seconds_left_ > 0 && buttons_[i].ModalResult() == auto_result_) {
            caption += QStringLiteral(" (%1)").arg(seconds_left_);
        }
        button_widgets_[i]->setText(caption);
    }
}

}  // namespace zorv
