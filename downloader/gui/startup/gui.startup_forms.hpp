#pragma once

// The forms that the start-up creates, made from an ordered table of factories. A form whose factory is not
// registered is skipped, so that the program starts before all of its windows exist. Each form is made once and
// lives until the program ends. Used on the main thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include <QWidget>

#include "downloader/engine/model/ydl_interfaces.credentials.hpp"
#include "downloader/gui/logic/gui.startup_sequence.hpp"

namespace zorv {

class TStartupForms {
public:
    using TFactory = std::function<std::unique_ptr<QWidget>()>;

    [[nodiscard]] static TStartupForms& instance();

    /// Replaces the factory of `form`; a form that exists already stays.
    void register_factory(EStartupForm form, TFactory factory);
    /// The general dialog, which shows the notifications; made before the other forms.
    void register_general_dialog(TFactory factory);

    /// What the hand-over does with the main window once it shows (its own start), and how the settings window is
    /// opened from it; both optional.
    struct TMainWindowHooks {
        std::function<void(QWidget& main_window)> post_init_start;
        std::function<void(QWidget& main_window)> open_settings;
    };
    void set_main_window_hooks(TMainWindowHooks hooks) { Fhooks = std::move(hooks); }
    [[nodiscard]] const TMainWindowHooks& main_window_hooks() const noexcept { return Fhooks; }

    /// Makes `form` unless it exists; false when it has no factory.
    bool create(EStartupForm form);
    bool create_general_dialog();
    /// The form, or null while it does not exist.
    [[nodiscard]] QWidget* form(EStartupForm form) const;
    /// Every form that exists, in creation order.
    [[nodiscard]] std::vector<QWidget*> forms() const;
    /// Drops every form; the program's end.
    void clear();

private:
    std::map<EStartupForm, TFactory> Ffactories;
    std::map<EStartupForm, std::unique_ptr<QWidget>> Fforms;
    TFactory Fgeneral_factory;
    TMainWindowHooks Fhooks;
    std::unique_ptr<QWidget> Fgeneral_dialog;
};

/// Edits entry `index` of the global credential list modally in the credentials form that the start-up made (an
/// index equal to the list's length edits a new entry); the settings window's credential list edits through it.
/// False, with `list` unchanged, when that form does not exist or the user did not confirm.
bool edit_global_credentials(std::vector<TCredentialHandler>& list, std::int32_t index, std::string_view match_str);
/// Edits one job's credential modally in that form, as a download row's credential command does; true when the job
/// took a change.
bool edit_job_credentials(const std::shared_ptr<Ivideo_downloader>& job);

}  // namespace zorv
