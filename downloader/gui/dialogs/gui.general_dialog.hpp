#pragma once

// The general dialog: shows a notification's HTML "title" and "body" with its buttons, an automatic answer that
// counts down, and a "remember" box. It is the notification connector of the dialog id "TGeneralDialog".
//
// The dialog opens with `open()` and never runs a loop of its own. Escape and the window's close button answer Close
// (8), else Cancel (2), else No (7), whichever button exists, otherwise Cancel. "Open log" (52) opens the log and
// leaves the dialog up. A button's action string goes to the action registry. A key held down while one notification
// is answered and the next comes up answers only the first: the next waits for a key pressed anew.

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include <QDialog>
#include <QPointer>
#include <QTimer>

#include "downloader/gui/logic/notif_interfaces.hpp"

class QCheckBox;
class QLabel;
class QHBoxLayout;
class QPushButton;
class QScrollArea;

namespace zorv {

class HtmlLabel;

/// Opens the first file that the program's log writes with the program that the desktop chooses; false without one.
bool open_program_log();

class TGeneralDialog : public QDialog {
    Q_OBJECT

public:
    static constexpr const char* dialog_id = "TGeneralDialog";

    explicit TGeneralDialog(QWidget* parent = nullptr);
    ~TGeneralDialog() override;

    /// A dialog registered with the process-wide notification service; it drops out by itself when destroyed.
    [[nodiscard]] static TGeneralDialog* create_registered(QWidget* parent = nullptr);
    /// Registers this dialog with the notification service; it drops out by itself when destroyed.
    void register_connector();
    /// The connector that the service holds.
    [[nodiscard]] InotificationGuiConnectorRef connector() const { return connector_; }

    /// Shows `invoker` (or answers it at once from its remembered setting); false when busy with another one.
    bool show_notification(const INotificationInstanceRef& invoker, TOnCompleteNotifEvent completion_event);
    /// Answers `modal_result` for the notification on show and closes.
    void answer(std::int32_t modal_result);
    /// The answer that Escape and closing the window give for the buttons on show.
    [[nodiscard]] std::int32_t escape_result() const;
    [[nodiscard]] const INotificationInstanceRef& current() const noexcept { return invoker_; }
    /// The seconds left of the automatic answer; 0 without one.
    [[nodiscard]] int seconds_left() const noexcept { return seconds_left_; }

    void done(int result) override;
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    /// Swallows the presses of a key that was already down when the notification came up.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build_buttons(const TButtonList& buttons);
    void clicked(std::size_t index);
    void tick();
    void update_countdown();
    void refresh_texts();
    void fit_to_content();

    class Connector;
    InotificationGuiConnectorRef connector_;
    INotificationInstanceRef invoker_;
    TOnCompleteNotifEvent completion_;
    TButtonList buttons_;
    std::vector<QPushButton*> button_widgets_;
    /// Buttons of an earlier notification, deleted once the event loop is free (or with the dialog).
    std::vector<QPointer<QPushButton>> retired_;

    QLabel* icon_ = nullptr;
    HtmlLabel* title_ = nullptr;
    HtmlLabel* body_ = nullptr;
    QScrollArea* body_area_ = nullptr;
    QCheckBox* remember_ = nullptr;
    QHBoxLayout* button_row_ = nullptr;
    QTimer countdown_timer_;
    std::int32_t auto_result_ = 0;
    int seconds_left_ = 0;
    bool answering_ = false;
    /// The strokes of the answering keys when the notification on show came up: they do not answer it.
    std::map<int, std::uint64_t> held_strokes_;
    bool delete_when_answered_ = false;
    /// Dialogs opened on top of this one for notifications that arrived while it was up.
    std::vector<QPointer<TGeneralDialog>> nested_;
};

}  // namespace zorv
