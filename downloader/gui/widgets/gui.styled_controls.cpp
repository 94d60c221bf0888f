#include "downloader/gui/widgets/gui.styled_controls.hpp"

#include <algorithm>

#include <QAbstractItemView>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMouseEvent>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QStyledItemDelegate>
#include <QTreeView>

#include "downloader/gui/widgets/gui.theme.hpp"

namespace zorv {

TComboBoxZorv::TComboBoxZorv(QWidget* parent) : QComboBox(parent) {
    setPopUpStyle(QString::fromLatin1(popup_style));
    setListBoxStyle(QString::fromLatin1(list_style));
}

QString TComboBoxZorv::style_name() const {
    return property("StyleLookup").toString();
}

void TComboBoxZorv::set_style_name(const QString& style) {
    Theme::set_style_lookup(*this, style.toStdString());
}

void TComboBoxZorv::setDropdownstylelookup(const QString& style) {
    dropdown_ = style;
    if (!style.isEmpty()) {
        if (dropup_.isEmpty() && !style_name().isEmpty()) {
            dropup_ = style_name();
        }
        switching_ = true;
        return;
    }
    if (!dropup_.isEmpty() && style_name().isEmpty()) {
        set_style_name(dropup_);
    }
    switching_ = false;
}

void TComboBoxZorv::setDropupstylelookup(const QString& style) {
    dropup_ = style;
    if (!style.isEmpty()) {
        set_style_name(style);
    }
}

void TComboBoxZorv::setPopUpStyle(const QString& style) {
    if (QWidget* popup = getPopUp()) {
        Theme::set_style_lookup(*popup, style.toStdString());
    }
}

void TComboBoxZorv::setListBoxStyle(const QString& style) {
    Theme::set_style_lookup(*view(), style.toStdString());
}

void TComboBoxZorv::setDropDownstyle() {
    set_style_name(dropdown_);
}

void TComboBoxZorv::setDropUpstyle() {
    set_style_name(dropup_);
}

QWidget* TComboBoxZorv::getPopUp() const {
    return view() != nullptr ? view()->parentWidget() : nullptr;
}

void TComboBoxZorv::showPopup() {
    if (switching_) {
        setDropDownstyle();
    }
    QComboBox::showPopup();
}

void TComboBoxZorv::hidePopup() {
    QComboBox::hidePopup();
    if (switching_) {
        setDropUpstyle();
    }
}

TMultiSelectBoxItem::TMultiSelectBoxItem(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(px(8), px(4), px(8), px(4));
    setCheckBox(new QCheckBox(this));
}

void TMultiSelectBoxItem::setCheckBox(QCheckBox* check) {
    if (check_ != nullptr && check_ != check) {
        layout()->removeWidget(check_);
        check_->setParent(nullptr);
    }
    check_ = check;
    if (check != nullptr) {
        check->setParent(this);
        layout()->addWidget(check);
    }
}

TMultiSelectComboBox::TMultiSelectComboBox(QWidget* parent) : TComboBoxZorv(parent) {
    setModel(&model_);
    setPopUpStyle(QString::fromLatin1(popup_style));
    setListBoxStyle(QString::fromLatin1(list_style));
    // The plain delegate draws the rows' check boxes as the style sheet says; the menu-like one draws bare ticks.
    view()->setItemDelegate(new QStyledItemDelegate(view()));
    view()->viewport()->installEventFilter(this);
    connect(&model_, &QStandardItemModel::itemChanged, this, [this] {
        update();
        emit checked_changed();
    });
}

void TMultiSelectComboBox::add_item(const QString& text, const QVariant& data, bool checked) {
    auto* item = new QStandardItem(text);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    item->setData(data, Qt::UserRole);
    item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    if (item_height_ > 0) {
        item->setSizeHint(QSize(0, item_height_));
    }
    model_.appendRow(item);
}

void TMultiSelectComboBox::set_checked(int row, bool checked) {
    if (QStandardItem* item = model_.item(row)) {
        item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    }
}

bool TMultiSelectComboBox::is_checked(int row) const {
    const QStandardItem* item = model_.item(row);
    return item != nullptr && item->checkState() == Qt::Checked;
}

QStringList TMultiSelectComboBox::checked_texts() const {
    QStringList texts;
    for (int row = 0; row < model_.rowCount(); ++row) {
        if (is_checked(row)) {
            texts << model_.item(row)->text();
        }
    }
    return texts;
}

QVariantList TMultiSelectComboBox::checked_data() const {
    QVariantList values;
    for (int row = 0; row < model_.rowCount(); ++row) {
        if (is_checked(row)) {
            values << model_.item(row)->data(Qt::UserRole);
        }
    }
    return values;
}

void TMultiSelectComboBox::set_placeholder(const QString& text) {
    placeholder_ = text;
    update();
}

void TMultiSelectComboBox::set_list_item_height(int height) {
    item_height_ = std::max(0, height);
    for (int row = 0; row < model_.rowCount(); ++row) {
        model_.item(row)->setSizeHint(QSize(0, item_height_ > 0 ? item_height_ : -1));
    }
}

int TMultiSelectComboBox::list_height() const {
    const int rows = std::min(model_.rowCount(), maxVisibleItems());
    if (item_height_ > 0) {
        return rows * item_height_;
    }
    int height = 0;
    for (int row = 0; row < rows; ++row) {
        height += view()->sizeHintForRow(row);
    }
    return height;
}

void TMultiSelectComboBox::showPopup() {
    TComboBoxZorv::showPopup();
    QWidget* popup = getPopUp();
    if (popup == nullptr || item_height_ == 0) {
        return;
    }
    // Sized from the rows' heights alone, without laying each row out first.
    const QMargins margins = popup->contentsMargins();
    const int frame = view()->frameWidth() * 2;
    popup->resize(std::max(popup->width(), width()), margins.top() + list_height() + frame + margins.bottom());
}

bool TMultiSelectComboBox::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view()->viewport() && event->type() == QEvent::MouseButtonRelease) {
        const auto* release = static_cast<QMouseEvent*>(event);
        const QModelIndex index = view()->indexAt(release->position().toPoint());
        if (index.isValid()) {
            set_checked(index.row(), !is_checked(index.row()));
        }
        return true;  // the list stays open while rows are ticked
    }
    return TComboBoxZorv::eventFilter(watched, event);
}

void TMultiSelectComboBox::paintEvent(QPaintEvent* /*event*/) {
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    const QStringList checked = checked_texts();
    option.currentText = checked.isEmpty() ? placeholder_ : checked.join(QStringLiteral(", "));
    option.currentIcon = {};
    if (checked.isEmpty()) {
        option.palette.setColor(QPalette::ButtonText, theme().color(EThemeColor::text_muted));
    }
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

TFileSelectDialog::TFileSelectDialog(QWidget* parent) : QFileDialog(parent) {
    // The same dialog on every desktop, in the program's theme.
    setOption(QFileDialog::DontUseNativeDialog, true);
    setDialogType(TDialogType::Standard);
    // The names take the room that size, type and date leave: those show whole, in any language.
    if (auto* list = findChild<QTreeView*>(QStringLiteral("treeView"))) {
        QHeaderView* header = list->header();
        header->setStretchLastSection(false);
        header->setSectionResizeMode(QHeaderView::ResizeToContents);
        header->setSectionResizeMode(0, QHeaderView::Stretch);
    }
}

void TFileSelectDialog::setDialogType(TDialogType type) {
    type_ = type;
    setAcceptMode(type == TDialogType::Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    setOption(QFileDialog::ShowDirsOnly, type == TDialogType::Directory);
    switch (type) {
        case TDialogType::Directory:
            setFileMode(QFileDialog::Directory);
            break;
        case TDialogType::Save:
            setFileMode(QFileDialog::AnyFile);
            break;
        case TDialogType::Standard:
            setFileMode(QFileDialog::ExistingFile);
            break;
    }
}

bool TFileSelectDialog::DoExecute() {
    disconnect(finished_);
    const bool confirmed = exec() == QDialog::Accepted;
    if (confirmed) {
        files_ = selectedFiles();
    }
    return confirmed;
}

void TFileSelectDialog::execute_async(std::function<void(bool confirmed)> done) {
    setWindowModality(Qt::WindowModal);
    disconnect(finished_);
    finished_ = connect(this, &QDialog::finished, this, [this, done = std::move(done)](int result) {
        const bool confirmed = result == QDialog::Accepted;
        if (confirmed) {
            files_ = selectedFiles();
        }
        if (done) {
            done(confirmed);
        }
    });
    open();
}

}  // namespace zorv
