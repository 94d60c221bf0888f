#include "downloader/gui/main/main.row_editors.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QWheelEvent>

#include "core/base/core_interfaces.hpp"
#include "core/base/strings.hpp"
#include "downloader/gui/logic/main.row_choices.hpp"
#include "downloader/gui/widgets/gui.combo_lang.hpp"
#include "downloader/gui/widgets/gui.text.hpp"
#include "downloader/gui/widgets/gui.theme.hpp"
#include "downloader/localisation/localisation.interfaces.hpp"

namespace zorv {

namespace {

/// Fills `box` with `items`, shows the entry whose value is `current`, and enables it when non-empty.
void fill(QComboBox& box, const std::vector<TChoiceItem>& items, std::string_view current, bool editable) {
    const QSignalBlocker block(box);
    box.clear();
    for (const TChoiceItem& item : items) {
        // Stream descriptions come from the page: shown as plain item text, never as markup.
        box.addItem(qt_text(item.label), qt_text(item.value));
    }
    const int at = box.findData(qt_text(current));
    // A selection that none of the entries makes shows the box's placeholder, not a choice the job doesn't have.
    box.setCurrentIndex(at);
    box.setEnabled(editable && !items.empty());
}

QComboBox* make_box(const char* name, std::string_view accessible, QWidget* parent) {
    auto* box = new QComboBox(parent);
    box->setObjectName(name);
    box->setAccessibleName(tr_(accessible));
    // Focus by click or tab only, so that a wheel turn over the list never lands on a value.
    box->setFocusPolicy(Qt::StrongFocus);
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // Short enough that the five editors fit beside each other on a narrow or scaled-up screen.
    box->setMinimumContentsLength(6);
    return box;
}

}  // namespace

TRowEditors::TRowEditors(QWidget* parent) : QWidget(parent) {
    setObjectName("RowEditors");
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(px(16), px(8), px(16), px(8));
    layout->setSpacing(px(8));
    const auto add = [&](std::string_view caption, QWidget* editor) {
        auto* form = new QFormLayout;
        form->setContentsMargins(0, 0, 0, 0);
        form->setRowWrapPolicy(QFormLayout::WrapAllRows);
        form->addRow(tr_(caption), editor);
        layout->addLayout(form, 1);
        editor->installEventFilter(this);
    };
    presets_ = make_box("RowPreset", ZORV_TX("Resolution"), this);
    formats_ = make_box("RowFormat", ZORV_TX("Format"), this);
    audios_ = make_box("RowAudio", ZORV_TX("Audio language"), this);
    subtitles_ = new TComboLang(this);
    subtitles_->setObjectName("ComboBoxLang");
    subtitles_->SetSelectMethod(Eselectmethod::checkbox);
    subtitles_->SetItemHeight(20);
    subtitles_->setToolTip(tr_(ZORV_TX("Select the desired subtitle(s)")));
    subtitles_->setAccessibleName(tr_(ZORV_TX("Subtitles")));
    subtitles_->setPlaceholderText(tr_(ZORV_TX("None")));
    profiles_ = make_box("RowProfile", ZORV_TX("Profile"), this);
    presets_->setPlaceholderText(tr_(ZORV_TX("Own choice")));
    formats_->setPlaceholderText(tr_(ZORV_TX("Combined")));
    audios_->setPlaceholderText(tr_(ZORV_TX("As chosen")));
    normalise_ = new QCheckBox(tr_(ZORV_TX("Even loudness")), this);
    normalise_->setObjectName("RowNormalise");
    add(ZORV_TX("Resolution"), presets_);
    add(ZORV_TX("Format"), formats_);
    add(ZORV_TX("Audio language"), audios_);
    add(ZORV_TX("Subtitles"), subtitles_);
    add(ZORV_TX("Profile"), profiles_);
    layout->addWidget(normalise_, 0, Qt::AlignBottom);

    for (QComboBox* box : {presets_, formats_, audios_}) {
        connect(box, &QComboBox::activated, this, [this, box] { pick_format(*box); });
    }
    connect(profiles_, &QComboBox::activated, this, &TRowEditors::pick_conversion);
    connect(normalise_, &QCheckBox::toggled, this, &TRowEditors::pick_conversion);
    connect(subtitles_, &TComboLang::close_popup, this, &TRowEditors::pick_subtitles);
    connect(subtitles_, &QLineEdit::editingFinished, this, &TRowEditors::pick_subtitles);
    hide();
}

void TRowEditors::bind(const std::shared_ptr<Ivideo_downloader>& job) {
    if (job_.lock() != job) {
        close_drop_downs();
    }
    job_ = job;
    refresh();
}

void TRowEditors::refresh() {
    const auto job = job_.lock();
    if (!job) {
        hide();
        return;
    }
    const Tydl_meta_information info = job->media_info();
    const TProgressBloc progress = job->progress();
    const bool editable = row_choices_editable(job->state());
    const TRowChoices choices = row_choices(info, progress.user_format);
    filling_ = true;
    fill(*presets_, choices.presets, progress.user_format, editable);
    fill(*formats_, choices.formats, progress.user_format, editable);
    fill(*audios_, choices.audios, progress.user_format, editable);

    std::vector<TChoiceItem> profiles;
    for (const etarget_container container : profile_order()) {
        profiles.push_back({profile_name(container), std::string(enum_name(container))});
    }
    fill(*profiles_, profiles, enum_name(progress.conversion.target_container), editable);
    {
        const QSignalBlocker block(normalise_);
        normalise_->setChecked(!progress.conversion.audio_loudness.empty());
        normalise_->setEnabled(editable);
    }
    {
        const QSignalBlocker block(subtitles_);
        subtitles_->Clear();
        for (const std::string& id : choices.subtitle_ids) {
            (void)subtitles_->AddLang({}, id, id);
        }
        subtitles_->setText(qt_text(progress.subtitles_wanted));
        subtitles_->setEnabled(editable && !choices.subtitle_ids.empty());
    }
    filling_ = false;
    setVisible(!info.streams.empty());
}

void TRowEditors::pick_format(const QComboBox& box) {
    const auto job = job_.lock();
    if (filling_ || !job || box.currentIndex() < 0) {
        return;
    }
    (void)job->set_user_format(box.currentData().toString().toStdString());
    refresh();
}

void TRowEditors::pick_conversion() {
    const auto job = job_.lock();
    if (filling_ || !job || profiles_->currentIndex() < 0) {
        return;
    }
    const std::string name = profiles_->currentData().toString().toStdString();
    const auto container = enum_from_name<etarget_container>(name);
    (void)apply_conversion_choice(*job, container.value_or(etarget_container::tgc_remux), normalise_->isChecked());
    refresh();
}

void TRowEditors::pick_subtitles() {
    const auto job = job_.lock();
    if (filling_ || !job || subtitles_->DroppedDown()) {
        return;
    }
    const std::string wanted = subtitles_->text().trimmed().toStdString();
    if (wanted != job->progress().subtitles_wanted) {
        (void)job->set_subtitles_wanted(wanted);
    }
}

void TRowEditors::close_drop_downs() {
    for (QComboBox* box : {presets_, formats_, audios_, profiles_}) {
        box->hidePopup();
    }
    if (subtitles_->DroppedDown()) {
        subtitles_->CloseDropDown();
    }
}

void TRowEditors::watch_wheel_of(QWidget* viewport) {
    viewport_ = viewport;
    viewport->installEventFilter(this);
    // Window events reach the application's filters before any widget sees them.
    qApp->installEventFilter(this);
}

bool TRowEditors::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Wheel) {
        return QWidget::eventFilter(watched, event);
    }
    if (watched == viewport_) {
        close_drop_downs();
        return false;  // the list still scrolls
    }
    if (watched->isWindowType()) {
        // While a drop-down is open the toolkit gives wheel turns to no widget outside it, so the list's window
        // is watched: a turn over the list closes the drop-downs.
        const auto* wheel = static_cast<const QWheelEvent*>(event);
        if (viewport_ != nullptr && viewport_->isVisible() &&
            viewport_->rect().contains(viewport_->mapFromGlobal(wheel->globalPosition()).toPoint())) {
            close_drop_downs();
        }
        return false;
    }
    // An editor under the pointer keeps its value; every other widget of the program has its wheel.
    const auto* widget = qobject_cast<const QWidget*>(watched);
    return widget != nullptr && isAncestorOf(widget);
}

}  // namespace zorv
