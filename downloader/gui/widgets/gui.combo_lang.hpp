#pragma once

// The language picker: a one-line box with an arrow that drops down a list of languages, each row with its flag and
// a check box. Ticking rows writes their ids into the box ("de en fr"); typing ids or language names ("fr, German")
// ticks the rows they name. The flags of the ticked languages are painted at the right end of the box. The list stays
// open while rows are ticked; Enter takes the choice, Escape gives the text back as it was when the list opened.
// A host reads the result as `text()`.

#include <QLineEdit>
#include <QPointer>

#include "downloader/gui/logic/gui.lang_items.hpp"

class QListWidget;
class QToolButton;
class QListWidgetItem;

namespace zorv {

class TComboLang : public QLineEdit {
    Q_OBJECT

public:
    explicit TComboLang(QWidget* parent = nullptr);
    ~TComboLang() override;

    /// Fills the items from the locale catalogue.
    void init();
    /// Adds a language whose id is its two-letter code followed by `id_suffix`.
    TLangItem& AddLang(const ILocaleRef& locale, std::string display, std::string_view id_suffix);
    void Clear();
    [[nodiscard]] const TLangItemCollection& LangItems() const noexcept { return Fitems; }
    [[nodiscard]] int Count() const { return static_cast<int>(Fitems.items.size()); }
    /// The ticked rows, in list order.
    [[nodiscard]] std::vector<int> chosen_rows() const;
    [[nodiscard]] int ItemIndex() const noexcept { return Fitem_index; }
    void SetItemIndex(int index);
    /// Rows shown at most before the list scrolls; 8 by default.
    void SetDropDownCount(int count) { Fdrop_down_count = std::max(1, count); }

    [[nodiscard]] bool DroppedDown() const;
    /// Opens the list, or closes it when it is open.
    void DropDown();
    void CloseDropDown();
    /// The drop-down list, for tests and styles.
    [[nodiscard]] QListWidget* ListBox() const noexcept { return Flist; }

signals:
    void popup();
    void close_popup();
    void list_item_index_changed(int index);
    void list_item_index_tracking(int index);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void add_row(const TLangItem& item);
    void select_from_text();
    void text_from_selection();
    void take_choice(int index);
    void restore_state();
    void move_by(int step);

    TLangItemCollection Fitems;
    QListWidget* Flist = nullptr;
    QToolButton* Farrow = nullptr;
    int Fitem_index = -1;
    int Fdrop_down_count = 8;
    bool Fupdating = false;
    bool Fsaved = false;
    int Fsaved_index = -1;
    QString Fsaved_text;
};

}  // namespace zorv
