#include "downloader/gui/widgets/gui.combo_lang.hpp"

#include <QApplication>
#include <QKeyEvent>
#include <QListWidget>
#include <QPainter>
#include <QResizeEvent>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVariantAnimation>
#include <QWheelEvent>

#include "core/base/core_interfaces.hpp"
#include "downloader/gui/widgets/gui.flags_qt.hpp"
#include "downloader/gui/widgets/gui.icons.hpp"
#include "downloader/gui/widgets/gui.text.hpp"
#include "downloader/gui/widgets/gui.theme.hpp"

namespace zorv {

namespace {

constexpr int opening_ms = 300;

/// Draws a row at the program's scale: the row under the keyboard in the hover colour, the theme's check box in
/// check-box mode, the flag, the name. The style's own check box keeps its unscaled size and is hard to see on the
/// dark theme.
class TLangRowDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
        const bool current = view != nullptr && view->currentIndex() == index;
        const bool selected = (option.state & QStyle::State_Selected) != 0;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        if (selected || current || (option.state & QStyle::State_MouseOver) != 0) {
            painter->fillRect(option.rect, theme().color(selected ? EThemeColor::selection : EThemeColor::surface_alt));
        }
        int x = option.rect.left() + px(8);
        if ((index.flags() & Qt::ItemIsUserCheckable) != 0) {
            const int side = std::min(px(16), option.rect.height() - px(2));
            const QRectF box(x + 0.5, option.rect.center().y() - side / 2.0 + 0.5, side - 1, side - 1);
            const bool checked = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
            painter->setPen(QPen(theme().color(checked ? EThemeColor::accent : EThemeColor::border), 1.0));
            painter->setBrush(theme().color(checked ? EThemeColor::accent : EThemeColor::surface));
            painter->drawRoundedRect(box, px(4), px(4));
            if (checked) {
                const qreal ratio = painter->device()->devicePixelRatioF();
                painter->drawPixmap(box.toAlignedRect(), themed_pixmap("check", side, EThemeColor::accent_text, ratio));
            }
            x += side + px(8);
        }
        const QIcon flag = index.data(Qt::DecorationRole).value<QIcon>();
        const QSize flag_size(px(21), px(14));
        if (!flag.isNull()) {
            const QRect place(QPoint(x, option.rect.center().y() - flag_size.height() / 2), flag_size);
            painter->drawPixmap(place, flag.pixmap(flag_size, painter->device()->devicePixelRatioF()));
            // The same thin frame as the flags in the box, so that white flags keep their edge.
            painter->setPen(QPen(QColor(0xA9, 0xA9, 0xA9), 0.5));
            painter->setBrush(Qt::NoBrush);
            painter->drawRect(QRectF(place).adjusted(0.25, 0.25, -0.25, -0.25));
        }
        x += flag_size.width() + px(8);
        painter->setPen(theme().color(EThemeColor::text));
        painter->setFont(option.font);
        const QRect text_box(x, option.rect.top(), option.rect.right() - x - px(8), option.rect.height());
        painter->drawText(
            text_box, Qt::AlignVCenter | Qt::AlignLeft,
            option.fontMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, text_box.width()));
        painter->restore();
    }
};

}  // namespace

TComboLang::TComboLang(QWidget* parent) : QLineEdit(parent) {
    setObjectName(QStringLiteral("ComboBoxLang"));
    Farrow = new QToolButton(this);
    Farrow->setObjectName(QStringLiteral("Arrow"));
    Farrow->setIcon(themed_icon("chevron-down"));
    Farrow->setFocusPolicy(Qt::NoFocus);
    Farrow->setCursor(Qt::ArrowCursor);
    Farrow->setAutoRaise(true);
    Farrow->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    Farrow->setAccessibleName(QString::fromStdString(translate("Open the list of languages")));
    connect(Farrow, &QToolButton::clicked, this, [this] { DropDown(); });

    Flist = new QListWidget(this);
    Flist->setObjectName(QStringLiteral("ListBox"));
    Flist->setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
    Flist->setUniformItemSizes(true);
    Flist->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Theme::set_style_lookup(*Flist, "combolangpopup");
    Flist->setItemDelegate(new TLangRowDelegate(Flist));
    Flist->setMouseTracking(true);
    Flist->setIconSize(QSize(px(21), px(14)));
    Flist->installEventFilter(this);
    Flist->viewport()->installEventFilter(this);
    connect(Flist, &QListWidget::itemChanged, this,
            [this](QListWidgetItem* item) { emit row_check_changed(Flist->row(item)); });
    connect(this, &TComboLang::row_check_changed, this, [this] { text_from_selection(); });
    connect(Flist, &QListWidget::itemEntered, this, [this](QListWidgetItem* item) {
        // Hovering follows the mouse in check-box mode; in multi-select mode it would change the choice.
        const int row = Flist->row(item);
        if (Fselect_method == Eselectmethod::checkbox && row != Flist->currentRow()) {
            Flist->setCurrentRow(row);
            emit list_item_index_tracking(row);
        }
    });
    connect(this, &TComboLang::item_height_changed, this, [this] {
        for (int i = 0; i < Flist->count(); ++i) {
            Flist->item(i)->setSizeHint(QSize(0, row_height()));
        }
    });
    connect(this, &TComboLang::item_width_changed, this, [this] {
        if (DroppedDown()) {
            Flist->resize(popup_width(), Flist->height());
        }
    });
    connect(this, &TComboLang::select_method_changed, this, [this] {
        apply_select_method();
        select_from_text();
    });
    connect(&TFlagsImageList::instance().notifier(), &TFlagsNotifier::flag_arrived, this,
            [this](const QString& id) { flag_arrived(id); });
    apply_select_method();
    connect(this, &QLineEdit::textChanged, this, [this] {
        select_from_text();
        update();
    });
}

TComboLang::~TComboLang() = default;

void TComboLang::init() {
    Clear();
    Fitems.init();
    for (const TLangItem& item : Fitems.items) {
        add_row(item);
    }
    select_from_text();
}

TLangItem& TComboLang::AddLang(const ILocaleRef& locale, std::string display, std::string_view id_suffix) {
    TLangItem item;
    item.locale = locale;
    item.id_main = (locale ? locale->iso639_1_lang_code() : std::string()) + std::string(id_suffix);
    item.display_name = std::move(display);
    Fitems.items.push_back(std::move(item));
    add_row(Fitems.items.back());
    emit items_changed(Count() - 1, true);
    return Fitems.items.back();
}

void TComboLang::Clear() {
    CloseDropDown();
    emit items_changed(-1, false);
    {
        const QSignalBlocker block(Flist);
        Flist->clear();
    }
    Fitems.items.clear();
    Fitem_index = -1;
    update();
}

void TComboLang::SetDropDownCount(int count) {
    count = std::max(1, count);
    if (count != Fdrop_down_count) {
        Fdrop_down_count = count;
        emit drop_down_count_changed(count);
    }
}

void TComboLang::SetItemHeight(float height) {
    height = std::max(0.0F, height);
    if (std::abs(height - Fitem_height) >= 0.0001F) {
        Fitem_height = height;
        emit item_height_changed(height);
    }
}

void TComboLang::SetItemWidth(float width) {
    width = std::max(0.0F, width);
    if (std::abs(width - Fitem_width) >= 0.0001F) {
        Fitem_width = width;
        emit item_width_changed(width);
    }
}

void TComboLang::SetPlacement(EComboPlacement placement) {
    if (placement != Fplacement) {
        Fplacement = placement;
        emit placement_changed(placement);
    }
}

void TComboLang::SetSelectMethod(Eselectmethod method) {
    if (method != Fselect_method) {
        Fselect_method = method;
        emit select_method_changed(method);
    }
}

int TComboLang::row_height() const {
    // A row no lower than the font needs, so that scale and large fonts never clip the names.
    return std::max(px(static_cast<int>(std::lround(Fitem_height))), fontMetrics().height() + px(6));
}

int TComboLang::popup_width() const {
    return Fitem_width < 0.001F ? width() : px(static_cast<int>(std::lround(Fitem_width)));
}

void TComboLang::apply_select_method() {
    const bool boxes = Fselect_method == Eselectmethod::checkbox;
    const QSignalBlocker block(Flist);
    Flist->setSelectionMode(boxes ? QAbstractItemView::NoSelection : QAbstractItemView::ExtendedSelection);
    for (int i = 0; i < Flist->count(); ++i) {
        QListWidgetItem* row = Flist->item(i);
        if (boxes) {
            row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
            row->setCheckState(Qt::Unchecked);
        } else {
            row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            row->setData(Qt::CheckStateRole, QVariant());
        }
    }
}

void TComboLang::set_row_flag(QListWidgetItem& row, const TLangItem& item) {
    if (!item.locale || item.locale->lang_flag_id().empty()) {
        return;
    }
    const QPixmap flag =
        TFlagsImageList::instance().pixmap(item.locale->lang_flag_id(), QSize(px(21), px(14)), devicePixelRatioF());
    QIcon icon;
    if (!flag.isNull()) {
        // A flag keeps its colours on a selected row.
        icon.addPixmap(flag, QIcon::Normal);
        icon.addPixmap(flag, QIcon::Selected);
    }
    row.setIcon(icon);
}

void TComboLang::flag_arrived(const QString& id) {
    const std::string flag_id = id.toStdString();
    const QSignalBlocker block(Flist);
    for (int i = 0; i < Flist->count() && i < Count(); ++i) {
        const TLangItem& item = Fitems.items[static_cast<std::size_t>(i)];
        if (item.locale && item.locale->lang_flag_id() == flag_id) {
            set_row_flag(*Flist->item(i), item);
        }
    }
    update();
}

void TComboLang::add_row(const TLangItem& item) {
    auto* row = new QListWidgetItem(qt_text(item.display_name));
    row->setData(Qt::UserRole, qt_text(item.id_main));
    row->setToolTip(qt_text(item.hint));
    if (Fselect_method == Eselectmethod::checkbox) {
        row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        row->setCheckState(Qt::Unchecked);
    } else {
        row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    }
    row->setSizeHint(QSize(0, row_height()));
    set_row_flag(*row, item);
    const QSignalBlocker block(Flist);
    Flist->addItem(row);
}

std::vector<int> TComboLang::chosen_rows() const {
    std::vector<int> rows;
    const bool boxes = Fselect_method == Eselectmethod::checkbox;
    for (int i = 0; i < Flist->count(); ++i) {
        const QListWidgetItem* row = Flist->item(i);
        if (boxes ? row->checkState() == Qt::Checked : row->isSelected()) {
            rows.push_back(i);
        }
    }
    return rows;
}

void TComboLang::SetItemIndex(int index) {
    index = std::clamp(index, -1, Count() - 1);
    if (index == Fitem_index) {
        return;
    }
    Fitem_index = index;
    // Only the row under the keyboard moves: in multi-select mode the choice stays as it is.
    Flist->setCurrentRow(index, QItemSelectionModel::NoUpdate);
    emit list_item_index_changed(index);
}

void TComboLang::select_from_text() {
    if (Fupdating) {
        return;
    }
    Fupdating = true;
    const std::vector<bool> chosen = Fitems.select_from_text(text().toStdString());
    {
        const QSignalBlocker block(Flist);
        const bool boxes = Fselect_method == Eselectmethod::checkbox;
        for (int i = 0; i < Flist->count(); ++i) {
            const bool on = chosen[static_cast<std::size_t>(i)];
            if (boxes) {
                Flist->item(i)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
            } else {
                Flist->item(i)->setSelected(on);
            }
        }
    }
    Flist->viewport()->update();
    Fupdating = false;
}

void TComboLang::text_from_selection() {
    if (Fupdating) {
        return;
    }
    Fupdating = true;
    std::vector<bool> chosen(Fitems.items.size(), false);
    for (const int row : chosen_rows()) {
        chosen[static_cast<std::size_t>(row)] = true;
    }
    setText(qt_text(Fitems.text_from_selection(chosen)));
    end(false);
    if (!isReadOnly()) {
        selectAll();
    }
    update();
    Fupdating = false;
}

bool TComboLang::DroppedDown() const {
    return Flist->isVisible();
}

void TComboLang::DropDown() {
    if (DroppedDown()) {
        CloseDropDown();
        return;
    }
    Fsaved = true;
    Fsaved_index = Fitem_index;
    Fsaved_text = text();
    if (Count() == 0) {
        return;
    }
    const int rows = std::min(Count(), Fdrop_down_count);
    Fpopup_final_height = rows * std::max(1, Flist->sizeHintForRow(0)) + 2 * Flist->frameWidth();
    const bool animate = theme().animations_enabled();
    place_popup(animate ? 1 : Fpopup_final_height);
    Flist->setCurrentRow(std::max(0, Fitem_index), QItemSelectionModel::NoUpdate);
    Flist->scrollToItem(Flist->currentItem());
    Flist->setWindowOpacity(animate ? 0.0 : 1.0);
    Flist->show();
    Flist->setFocus();
    set_joined(true);
    if (animate) {
        // The list grows open and fades in together.
        auto* opening = new QVariantAnimation(this);
        opening->setDuration(opening_ms);
        opening->setStartValue(0.0);
        opening->setEndValue(1.0);
        opening->setEasingCurve(QEasingCurve::OutCubic);
        connect(opening, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            const double progress = value.toDouble();
            place_popup(std::max(1, static_cast<int>(std::lround(Fpopup_final_height * progress))));
            Flist->setWindowOpacity(progress);
        });
        Fopening = opening;
        opening->start(QAbstractAnimation::DeleteWhenStopped);
    }
    emit popup();
}

void TComboLang::place_popup(int height) {
    const int width = popup_width();
    QPoint below = mapToGlobal(QPoint(0, this->height() - 1));
    QPoint above = mapToGlobal(QPoint(0, 0)) - QPoint(0, height - 1);
    bool up = Fplacement == EComboPlacement::top;
    if (const QScreen* display = screen(); display != nullptr) {
        // The other side when the display ends on the chosen one.
        const QRect room = display->availableGeometry();
        if (!up && below.y() + Fpopup_final_height > room.bottom() &&
            above.y() - Fpopup_final_height + height >= room.top()) {
            up = true;
        } else if (up && mapToGlobal(QPoint(0, 0)).y() - Fpopup_final_height < room.top()) {
            up = false;
        }
    }
    Flist->setProperty("above", up);
    Flist->setGeometry(QRect(up ? above : below, QSize(width, height)));
}

void TComboLang::set_joined(bool joined) {
    const bool up = joined && Flist->property("above").toBool();
    Theme::set_style_lookup(*this, joined ? (up ? "combolangjoinedtop" : "combolangjoined") : "");
    Theme::set_style_lookup(*Flist, up ? "combolangpopuptop" : "combolangpopup");
}

void TComboLang::CloseDropDown() {
    if (!DroppedDown()) {
        return;
    }
    if (Fopening) {
        Fopening->stop();
    }
    Flist->hide();
    set_joined(false);
    end(false);
    emit close_popup();
}

void TComboLang::take_choice(int index) {
    SetItemIndex(index);
    Fsaved = true;
    Fsaved_index = Fitem_index;
    Fsaved_text = text();
    CloseDropDown();
    text_from_selection();
}

void TComboLang::restore_state() {
    // The ticks stay: the text comes back only when no row is chosen, and is then rewritten from the ticks.
    if (Fsaved) {
        SetItemIndex(std::clamp(Fsaved_index, -1, Count() - 1));
        if (Fitem_index == -1) {
            setText(Fsaved_text);
        }
    }
    CloseDropDown();
    text_from_selection();
}

void TComboLang::move_by(int step) {
    const int from = DroppedDown() ? Flist->currentRow() : Fitem_index;
    const int to = std::clamp(from + step, 0, Count() - 1);
    if (DroppedDown()) {
        Flist->setCurrentRow(to, QItemSelectionModel::NoUpdate);
        return;
    }
    SetItemIndex(to);
    Fsaved = true;
    Fsaved_index = Fitem_index;
    Fsaved_text = text();
    text_from_selection();
}

void TComboLang::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (Count() == 0 || !isEnabled() || isReadOnly()) {
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            event->accept();
            return;
        }
        QLineEdit::keyPressEvent(event);
        return;
    }
    if (key == Qt::Key_Down && !DroppedDown()) {
        DropDown();
        event->accept();
        return;
    }
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        take_choice(DroppedDown() ? Flist->currentRow() : Fitem_index);
        event->accept();
        return;
    }
    if (key == Qt::Key_Escape) {
        restore_state();
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void TComboLang::wheelEvent(QWheelEvent* event) {
    if (Count() == 0 || event->angleDelta().y() == 0) {
        QLineEdit::wheelEvent(event);
        return;
    }
    move_by(event->angleDelta().y() < 0 ? 1 : -1);
    event->accept();
}

bool TComboLang::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Flist && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        switch (key->key()) {
            case Qt::Key_Up:
                if (Flist->currentRow() <= 0) {
                    CloseDropDown();
                    return true;
                }
                return false;
            case Qt::Key_Return:
            case Qt::Key_Enter:
                take_choice(Flist->currentRow());
                return true;
            case Qt::Key_Escape:
                restore_state();
                return true;
            default:
                return false;
        }
    }
    // A click anywhere on a row ticks it, and the list stays open for the next one.
    // In multi-select mode the list selects as usual (Ctrl and Shift add) and stays open.
    if (watched == Flist->viewport() && event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (QListWidgetItem* row = Flist->itemAt(mouse->position().toPoint())) {
            if (Fselect_method == Eselectmethod::checkbox) {
                row->setCheckState(row->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
            }
            SetItemIndex(Flist->row(row));
            Fsaved = true;
            Fsaved_index = Fitem_index;
            return Fselect_method == Eselectmethod::checkbox;
        }
    }
    return QLineEdit::eventFilter(watched, event);
}

void TComboLang::paintEvent(QPaintEvent* event) {
    QLineEdit::paintEvent(event);
    const std::vector<int> rows = chosen_rows();
    if (rows.empty()) {
        return;
    }
    QPainter painter(this);
    const QRect area = rect().adjusted(0, 0, 0, -4);
    const int h = std::min(px(16), area.height());
    const int w = h * 3 / 2;
    // Left of the arrow.
    int x = Farrow->geometry().left() - 4;
    const int text_width = fontMetrics().horizontalAdvance(text()) + textMargins().left() + px(8);
    const int top = area.top() + (area.height() - h) / 2 + 2;
    for (auto row = rows.begin(); row != rows.end() && x >= 0; ++row) {
        const TLangItem& item = Fitems.items[static_cast<std::size_t>(*row)];
        if (!item.locale || item.locale->lang_flag_id().empty()) {
            continue;
        }
        const QPixmap flag =
            TFlagsImageList::instance().pixmap(item.locale->lang_flag_id(), QSize(w, h), devicePixelRatioF());
        if (flag.isNull()) {
            continue;
        }
        const QRect box(x - w, top, w, h);
        painter.setOpacity(text_width > x - w ? 0.3 : 1.0);
        painter.drawPixmap(box, flag);
        painter.setOpacity(1.0);
        painter.setPen(QPen(QColor(0xA9, 0xA9, 0xA9), 0.5));
        painter.drawRect(QRectF(box).adjusted(0.25, 0.25, -0.25, -0.25));
        x -= w + 4;
    }
}

void TComboLang::resizeEvent(QResizeEvent* event) {
    QLineEdit::resizeEvent(event);
    if (DroppedDown() && Fitem_width < 0.001F) {
        Flist->resize(width(), Flist->height());
    }
    const int side = std::min(height(), px(32));
    Farrow->setIconSize(QSize(px(16), px(16)));
    Farrow->setGeometry(width() - side - px(4), (height() - side) / 2, side, side);
    QMargins margins = textMargins();
    margins.setRight(side + px(4));
    setTextMargins(margins);
}

void TComboLang::focusOutEvent(QFocusEvent* event) {
    // The list takes the focus while it is open; only a focus that goes elsewhere closes it.
    if (!DroppedDown() || QApplication::focusWidget() != Flist) {
        CloseDropDown();
    }
    QLineEdit::focusOutEvent(event);
}

}  // namespace zorv
