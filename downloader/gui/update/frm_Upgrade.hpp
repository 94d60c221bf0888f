#pragma once

// The update windows. `TUpgradeForm` follows a check that the user asked for, from the search to the end of an
// install, and closes itself after a countdown. `TUpdateInProgressForm` saves the program's setup into the user's
// download folder with a progress bar and closes once the download has ended. `run_update_proposal` asks, downloads
// and reports, each step only after the user's OK.

#include <memory>
#include <string>

#include <QDialog>

#include "downloader/gui/logic/frm_Upgrade.model.hpp"

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace zorv {

class HtmlLabel;

class TUpgradeForm final : public QDialog {
    Q_OBJECT

public:
    /// `service_set`: an update service and key are configured.
    explicit TUpgradeForm(bool service_set, QWidget* parent = nullptr);
    ~TUpgradeForm() override;

    /// Nothing without a bundle; otherwise starts a software search and shows the window modally until it closes.
    void TriggerUpdateCheck(const std::shared_ptr<IOnlineBundle>& bundle);

    [[nodiscard]] TUpgradeFormModel& model() const { return *Fmodel; }
    [[nodiscard]] HtmlLabel& content() const { return *HtContent; }
    [[nodiscard]] QPushButton& close_button() const { return *BtClose; }
    [[nodiscard]] QProgressBar& progress_bar() const { return *ProgressBar; }
    [[nodiscard]] bool timer_running() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    class View;

    void restyle();

    std::unique_ptr<View> Fview;
    std::shared_ptr<TUpgradeFormModel> Fmodel;
    QWidget* FormPanel = nullptr;
    HtmlLabel* HtContent = nullptr;
    QProgressBar* ProgressBar = nullptr;
    QPushButton* BtClose = nullptr;
    QTimer* ProgressTimer = nullptr;
};

class TUpdateInProgressForm final : public QDialog {
    Q_OBJECT

public:
    explicit TUpdateInProgressForm(QWidget* parent = nullptr);
    ~TUpdateInProgressForm() override;

    /// Starts the setup's download from the services' setup address; without one the form answers Cancel (2) as soon
    /// as it is shown. The form answers OK (1) once the setup was saved, Cancel (2) after a failure.
    void start_setup_download();
    /// The same from `address`, trusting `ca_file` beside the system's anchors.
    void start_setup_download(const std::string& address, const std::string& ca_file);
    /// The name shown under the heading.
    void set_version_name(const QString& name);

    [[nodiscard]] QProgressBar& progress_bar() const { return *UpdateProgressBar; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void reject() override;

private:
    void restyle();
    void poll_progress();

    std::shared_ptr<TSetupDownload> Fdownload;
    QLabel* LabelUpdateInProgress = nullptr;
    QLabel* LabelUpdateVersionName = nullptr;
    QLabel* LabelPleaseWait = nullptr;
    QProgressBar* UpdateProgressBar = nullptr;
    QTimer* Fprogress_timer = nullptr;
};

/// The main window's update proposal: asks to download the new version's setup, downloads it in `progress`, then
/// says where it lies. Each form follows only an OK.
void run_update_proposal(QWidget* parent, TUpdateInProgressForm& progress, const std::string& version);

}  // namespace zorv
