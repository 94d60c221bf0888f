#pragma once

// The program's own input controls: a line edit and combo boxes whose look follows the theme's style names, a combo
// box whose rows carry check boxes, and a file dialog that can choose a folder.

#include <functional>

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>
#include <QStandardItemModel>
#include <QStringList>

namespace zorv {

/// A line edit that forms and styles name; it adds nothing.
class TEditZorv : public QLineEdit {
    Q_OBJECT

public:
    using QLineEdit::QLineEdit;
};

/// A combo box with the theme's popup and list styles, and optionally one style while its list is down
/// (`dropdownstylelookup`) and another while it is up (`dropupstylelookup`).
class TComboBoxZorv : public QComboBox {
    Q_OBJECT

public:
    static constexpr const char* popup_style = "combopopupstyleZorv";
    static constexpr const char* list_style = "ListBoxStyleComboBoxZorv";

    explicit TComboBoxZorv(QWidget* parent = nullptr);

    [[nodiscard]] QString dropdownstylelookup() const { return dropdown_; }
    /// Non-empty: the current style name becomes the "up" style when none is set, and the style switches with the
    /// list. Empty: the "up" style stays (or is taken when the control has none) and the switching stops.
    void setDropdownstylelookup(const QString& style);
    [[nodiscard]] QString dropupstylelookup() const { return dropup_; }
    /// Stored; a non-empty one is taken at once.
    void setDropupstylelookup(const QString& style);
    /// The style names of the popup window and of its list.
    void setPopUpStyle(const QString& style);
    void setListBoxStyle(const QString& style);
    void setDropDownstyle();
    void setDropUpstyle();
    /// The popup window that holds the list.
    [[nodiscard]] QWidget* getPopUp() const;
    /// The control's own style name, as the style sheet sees it.
    [[nodiscard]] QString style_name() const;

    void showPopup() override;
    void hidePopup() override;

private:
    void set_style_name(const QString& style);

    QString dropdown_;
    QString dropup_;
    bool switching_ = false;
};

/// A row of a list that carries a check box of its own.
class TMultiSelectBoxItem : public QWidget {
    Q_OBJECT

public:
    explicit TMultiSelectBoxItem(QWidget* parent = nullptr);
    [[nodiscard]] QCheckBox* CheckBox() const { return check_; }
    /// Detaches the former check box from the row; `check` becomes the row's.
    void setCheckBox(QCheckBox* check);

private:
    QPointer<QCheckBox> check_;
};

/// A combo box whose rows are checked and unchecked in place; the list stays open while the user ticks rows, and the
/// box shows the checked rows joined by ", ".
class TMultiSelectComboBox : public TComboBoxZorv {
    Q_OBJECT

public:
    explicit TMultiSelectComboBox(QWidget* parent = nullptr);

    void add_item(const QString& text, const QVariant& data = {}, bool checked = false);
    void set_checked(int row, bool checked);
    [[nodiscard]] bool is_checked(int row) const;
    [[nodiscard]] QStringList checked_texts() const;
    [[nodiscard]] QVariantList checked_data() const;
    /// What the closed box shows when nothing is checked.
    void set_placeholder(const QString& text);

    /// The height of one list row; 0 lets each row keep its own. With a fixed height the popup is sized from it.
    void set_list_item_height(int height);
    /// The height of the list part: min(rows, `maxVisibleItems`) times the row height, or, without a fixed row
    /// height, the rows' own heights up to that count.
    [[nodiscard]] int list_height() const;

    void showPopup() override;

signals:
    void checked_changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QStandardItemModel model_;
    QString placeholder_;
    int item_height_ = 0;
};

/// A file dialog that chooses files (`Standard`) or a folder (`Directory`).
class TFileSelectDialog : public QFileDialog {
    Q_OBJECT

public:
    /// An existing file to open, a folder, or a file to save: any name, in a folder that is there.
    enum class TDialogType { Standard, Directory, Save };

    explicit TFileSelectDialog(QWidget* parent = nullptr);
    [[nodiscard]] TDialogType dialogType() const { return type_; }
    void setDialogType(TDialogType type);
    /// The chosen entries of the last confirmed run.
    [[nodiscard]] const QStringList& Files() const { return files_; }
    [[nodiscard]] QString FileName() const { return files_.isEmpty() ? QString() : files_.first(); }
    /// Opens the dialog window-modal and calls `done` with whether the user confirmed; `Files` is filled then.
    void execute_async(std::function<void(bool confirmed)> done);
    /// Runs the dialog until the user answers (a loop of its own); true, with `Files` filled, when confirmed.
    bool DoExecute();

private:
    TDialogType type_ = TDialogType::Standard;
    QStringList files_;
    QMetaObject::Connection finished_;
};

}  // namespace zorv
