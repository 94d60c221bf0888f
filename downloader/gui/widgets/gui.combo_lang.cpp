#include "downloader/gui/widgets/gui.combo_lang.hpp"

#include <QApplication>
#include <QKeyEvent>
#include <QListWidget>
#include <QPainter>
#include <QResizeEvent>
#include <QScreen>
#include <QToolButton>
#include <QWheelEvent>

#include "core/base/core_interfaces.hpp"
#include "downloader/gui/widgets/gui.flags_qt.hpp"
#include "downloader/gui/widgets/gui.icons.hpp"
#include "downloader/gui/widgets/gui.theme.hpp"

namespace zorv {

namespace {

constexpr int row_height = 20;

QString qtext(const std::string& text) {
    return QString::fromStdString(text);
}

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
    Flist->setSelectionMode(QAbstractItemView::NoSelection);
    Flist->setUniformItemSizes(true);
    Flist->setMouseTracking(true);
    Flist->setIconSize(QSize(px(21), px(14)));
    Flist->installEventFilter(this);
    Flist->viewport()->installEventFilter(this);
    connect(Flist, &QListWidget::itemChanged, this, [this] { text_from_selection(); });
    connect(Flist, &QListWidget::itemEntered, this, [this](QListWidgetItem* item) {
        const int row = Flist->row(item);
        if (row != Flist->currentRow()) {
            Flist->setCurrentRow(row);
            emit list_item_index_tracking(row);
        }
    });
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
    return Fitems.items.back();
}

void TComboLang::Clear() {
    const QSignalBlocker block(Flist);
    Flist->clear();
    Fitems.items.clear();
    Fitem_index = -1;
    update();
}

void TComboLang::add_row(const TLangItem& item) {
    auto* row = new QListWidgetItem(qtext(item.display_name));
    row->setData(Qt::UserRole, qtext(item.id_main));
    row->setToolTip(qtext(item.hint));
    row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    row->setCheckState(Qt::Unchecked);
    row->setSizeHint(QSize(0, px(row_height)));
    if (item.locale && !item.locale->lang_flag_id().empty()) {
        const QPixmap flag =
            TFlagsImageList::instance().pixmap(item.locale->lang_flag_id(), QSize(px(21), px(14)), devicePixelRatioF());
        if (!flag.isNull()) {
            row->setIcon(QIcon(flag));
        }
    }
    const QSignalBlocker block(Flist);
    Flist->addItem(row);
}

std::vector<int> TComboLang::chosen_rows() const {
    std::vector<int> rows;
    for (int i = 0; i < Flist->count(); ++i) {
        if (Flist->item(i)->checkState() == Qt::Checked) {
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
    Flist->setCurrentRow(index);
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
        for (int i = 0; i < Flist->count(); ++i) {
            Flist->item(i)->setCheckState(chosen[static_cast<std::size_t>(i)] ? Qt::Checked : Qt::Unchecked);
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
    setText(qtext(Fitems.text_from_selection(chosen)));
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
    const int height = rows * px(row_height) + 2 * Flist->frameWidth();
    QPoint place = mapToGlobal(QPoint(0, this->height()));
    if (const QScreen* display = screen(); display != nullptr) {
        // Above the box when the display ends below it.
        if (place.y() + height > display->availableGeometry().bottom()) {
            place.setY(mapToGlobal(QPoint(0, 0)).y() - height);
        }
    }
    Flist->setGeometry(QRect(place, QSize(width(), height)));
    Flist->setCurrentRow(std::max(0, Fitem_index));
    Flist->show();
    Flist->setFocus();
    emit popup();
}

void TComboLang::CloseDropDown() {
    if (!DroppedDown()) {
        return;
    }
    Flist->hide();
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
    if (Fsaved) {
        SetItemIndex(Fsaved_index);
        setText(Fsaved_text);
    }
    CloseDropDown();
    text_from_selection();
}

void TComboLang::move_by(int step) {
    const int from = DroppedDown() ? Flist->currentRow() : Fitem_index;
    const int to = std::clamp(from + step, 0, Count() - 1);
    if (DroppedDown()) {
        Flist->setCurrentRow(to);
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
    if (watched == Flist->viewport() && event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (QListWidgetItem* row = Flist->itemAt(mouse->position().toPoint())) {
            row->setCheckState(row->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
            SetItemIndex(Flist->row(row));
            Fsaved = true;
            Fsaved_index = Fitem_index;
            return true;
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
