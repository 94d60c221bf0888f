#pragma once

// The splash window: the program's first window, which carries the start-up to the main window. It shows the logo,
// the current step, a status line and the progress of the cache reload, fades in, and after the hand-over is hidden
// and kept for the rest of the run, with the start-up's watchers.

#include <map>
#include <memory>

#include <QPointer>
#include <QWidget>

#include "downloader/gui/logic/gui.form_language.hpp"
#include "downloader/gui/logic/gui.startup_sequence.hpp"

class QProgressBar;
class QPropertyAnimation;

namespace zorv {

class HtmlLabel;

class TSplashForm final : public QWidget, public ISplashView {
public:
    TSplashForm();
    ~TSplashForm() override;

    /// Shows the window and starts the sequence: after the fade-in (none with "gui_enable_anim" false) the rest of
    /// the start-up follows on its own.
    void start(TFormLanguage::TClients language_clients = {});
    [[nodiscard]] const std::shared_ptr<TStartupSequence>& sequence() const noexcept { return Fsequence; }

    void show_step(std::string_view html) override;
    void show_status(std::string_view html) override;
    void set_progress(std::int32_t value, std::int32_t maximum) override;
    void set_progress_visible(bool visible) override;
    bool create_form(EStartupForm form) override;
    void forms_created() override;
    void start_dialogs() override;
    void apply_theme(std::string_view theme) override;
    void apply_scale(float scale) override;
    void hand_over() override;
    void open_settings() override;
    void push_notice(TStartupNotice notice) override;

private:
    void build();
    void fade_finished();

    HtmlLabel* FTitle = nullptr;
    HtmlLabel* FCurrentStep = nullptr;
    HtmlLabel* FLeftLabel = nullptr;
    HtmlLabel* FRightLabel = nullptr;
    QProgressBar* FProgressBar = nullptr;
    QPointer<QPropertyAnimation> FFadeIn;
    std::shared_ptr<TFormLanguage> Flanguage;
    std::shared_ptr<TStartupSequence> Fsequence;
    std::map<const QWidget*, double> Fmade_at;
};

}  // namespace zorv
