#pragma once

// The log viewer: the program's live log in the log tree view, log files opened by a drop, the next error found on
// request, and a problem report sent through the report tool, whose progress shows in a bar at the bottom. The one
// form lives as long as the program; it is shown without being modal.

#include <memory>
#include <string>

#include <QDialog>
#include <QPointer>

#include "core/base/task_group.hpp"
#include "downloader/gui/log/log_gui.hpp"
#include "downloader/gui/logic/frm_LogVis.report.hpp"

class QCheckBox;
class QLabel;
class QMimeData;
class QProgressBar;
class QPushButton;
class QSizeGrip;
class QTimer;
class QWidget;

namespace zorv {

class Ivideo_downloader;

/// The path of the first local file among the addresses of `data` (a drop's "text/uri-list"); empty when none is.
[[nodiscard]] std::string first_local_file(const QMimeData& data);

class TLogVisForm final : public QDialog {
    Q_OBJECT

public:
    explicit TLogVisForm(QWidget* parent = nullptr);
    ~TLogVisForm() override;

    /// Shows a log file (text, binary or JSON) in the tree; it is read on a worker thread and its rows arrive as
    /// they are read.
    void LoadLogFile(const std::string& filename);
    /// Shows the form and starts a report about `download` (null allowed).
    void DoInvokeTechSupport(std::shared_ptr<Ivideo_downloader> download);

    void ButtonReportClick();
    void ButtonHighlightErrorClick();
    void BtCancelClick();

    [[nodiscard]] TZorvLogTreeview& tree() const { return *ZorvLogTreeview; }
    [[nodiscard]] bool report_running() const { return FZorvRep != nullptr || Freport_writing; }
    [[nodiscard]] QWidget* bottom_bar() const { return LayoutBottom; }
    [[nodiscard]] QLabel* progress_label() const { return LbProgress; }
    [[nodiscard]] QPushButton* cancel_button() const { return BtCancel; }
    [[nodiscard]] QPushButton* open_log_button() const { return BtOpenLog; }
    [[nodiscard]] QLabel* no_error_callout() const { return CalloutNoError; }
    /// Waits for the file reads and report writes under way (for tests and the program's end).
    void wait_for_work();

protected:
    void showEvent(QShowEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    class Client;

    void OnZorvReportStarterStateChange(EStarterState new_state);
    void ZorvRepDownloadTimerTimer();
    void start_report_tool(const std::vector<std::string>& arguments);
    void show_bar(const TReportBarView& view);
    void show_no_error_callout();

    QPushButton* ButtonReport = nullptr;
    QPushButton* ButtonHighlightError = nullptr;
    QCheckBox* CkDisplayInEnglish = nullptr;
    QPushButton* CloseButton = nullptr;
    TZorvLogTreeview* ZorvLogTreeview = nullptr;
    QWidget* LayoutBottom = nullptr;
    QProgressBar* DlProgress = nullptr;
    QLabel* LbProgress = nullptr;
    QPushButton* BtCancel = nullptr;
    QPushButton* BtOpenLog = nullptr;
    QTimer* ZorvRepDownloadTimer = nullptr;
    QLabel* CalloutNoError = nullptr;
    QTimer* callout_timer_ = nullptr;
    QSizeGrip* SizeGrip = nullptr;

    ILogRootRef Fcurrent_log;
    std::shared_ptr<Ivideo_downloader> Fdownload;
    IZorvReportStarterRef FZorvRep;
    bool Fcancel_zorvrep = false;
    bool Freport_writing = false;
    bool Fplaced = false;
    std::shared_ptr<Client> Fclient;
    TaskGroup Fwork;
};

}  // namespace zorv
