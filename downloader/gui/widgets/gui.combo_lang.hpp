#pragma once

// The language picker: a one-line box with an arrow that drops down a list of languages, each row with its flag. In
// check-box mode each row has a check box and ticking rows writes their ids into the box ("de en fr"); in multi-select
// mode rows are selected (Ctrl and Shift add to the choice) and Enter writes them. Typing ids or language names
// ("fr, German") chooses the rows they name. The flags of the chosen languages are painted at the right end of the
// box. The list stays open while rows are chosen; Enter takes the choice, Escape gives the text back as it was when
// the list opened. The list grows open unless animations are off, and joins the box while it is open. A host reads
// the result as `text()`.
//
// Every property change is told by its own signal, after the picker itself has followed it.

#include <QLineEdit>
#include <QPointer>

#include "downloader/gui/logic/gui.lang_items.hpp"

class QListWidget;
class QToolButton;
class QListWidgetItem;

class QVariantAnimation;

namespace zorv {

enum class Eselectmethod { multiselect, checkbox };

/// Where the list opens: below the box (above when the display ends below it), or above it.
enum class EComboPlacement { bottom, top };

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
    /// The ticked rows in check-box mode, the selected rows in multi-select mode, in list order.
    [[nodiscard]] std::vector<int> chosen_rows() const;
    [[nodiscard]] int ItemIndex() const noexcept { return Fitem_index; }
    void SetItemIndex(int index);
    /// Rows shown at most before the list scrolls; 8 by default. Used at the next opening.
    [[nodiscard]] int DropDownCount() const noexcept { return Fdrop_down_count; }
    void SetDropDownCount(int count);
    /// The height of a row in device-independent pixels before scaling; 19 by default.
    [[nodiscard]] float ItemHeight() const noexcept { return Fitem_height; }
    void SetItemHeight(float height);
    /// The width of the open list; 0 (the default, and what a negative width becomes) is the box's width.
    [[nodiscard]] float ItemWidth() const noexcept { return Fitem_width; }
    void SetItemWidth(float width);
    [[nodiscard]] EComboPlacement Placement() const noexcept { return Fplacement; }
    void SetPlacement(EComboPlacement placement);
    /// Multi-select by default; changing it chooses the rows that the text names again.
    [[nodiscard]] Eselectmethod SelectMethod() const noexcept { return Fselect_method; }
    void SetSelectMethod(Eselectmethod method);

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
    void item_height_changed(float height);
    void item_width_changed(float width);
    void drop_down_count_changed(int count);
    void placement_changed(EComboPlacement placement);
    void select_method_changed(Eselectmethod method);
    /// A row's check box changed from the list.
    void row_check_changed(int row);
    /// A row was added (`added`) or is about to go; -1 for every row.
    void items_changed(int row, bool added);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void add_row(const TLangItem& item);
    void set_row_flag(QListWidgetItem& row, const TLangItem& item);
    void flag_arrived(const QString& id);
    void apply_select_method();
    [[nodiscard]] int row_height() const;
    [[nodiscard]] int popup_width() const;
    void place_popup(int height);
    void set_joined(bool joined);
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
    float Fitem_height = 19.0F;
    float Fitem_width = 0.0F;
    EComboPlacement Fplacement = EComboPlacement::bottom;
    Eselectmethod Fselect_method = Eselectmethod::multiselect;
    /// The height the list opens to.
    int Fpopup_final_height = 0;
    QPointer<QVariantAnimation> Fopening;
    bool Fupdating = false;
    bool Fsaved = false;
    int Fsaved_index = -1;
    QString Fsaved_text;
};

}  // namespace zorv
