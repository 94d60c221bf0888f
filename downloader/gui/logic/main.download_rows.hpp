#pragma once

// What a row of the download list shows and offers, from its job's state: the phase, the commands, the line under
// the title. Plain rules without a window, so that the list, its tests and the keyboard agree.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/base/utils.highres_time.hpp"
#include "downloader/engine/driver/ydl_wrapper.hpp"

namespace zorv {

enum class ERowPhase : std::uint8_t { analysing, ready, downloading, postprocessing, stopped, failed, done };

enum class ERowCommand : std::uint8_t {
    start,
    stop,
    retry,
    credentials,
    support,
    open,
    show_in_folder,
    download_again,
    answer,
    info,
    remove,
};

[[nodiscard]] ERowPhase phase_of(eydl_state state) noexcept;
/// The commands of a row in the order it shows them; every row ends with media information and remove. A playlist
/// whose entries run (`entries_run`) offers Stop where it would offer Start: its own state stays that of its list. A
/// finished download whose target question waits on its row (`question_waits`) offers to answer it.
[[nodiscard]] std::vector<ERowCommand> row_commands(eydl_state state, bool entries_run = false,
                                                    bool question_waits = false);
/// Whether a row in that state runs or waits to run: its first command is Stop.
[[nodiscard]] bool runs(eydl_state state) noexcept;
/// The translated name of a command, for buttons, menus and accessible names.
[[nodiscard]] std::string command_name(ERowCommand command);
/// The icon of a command in the program's icon family.
[[nodiscard]] std::string_view command_icon(ERowCommand command) noexcept;

/// Sizes, speeds and durations in the user's locale.
[[nodiscard]] std::string size_text(std::int64_t bytes);
[[nodiscard]] std::string speed_text(double bytes_per_second);
[[nodiscard]] std::string duration_text(double seconds);

/// The line under a row's title and the figure of its bar.
struct TRowStatus {
    std::string text;
    std::optional<float> percent;  ///< nothing: a busy bar, or no bar when `busy` is false
    bool busy = false;
};

/// The line of a row whose download waits for the answer to the question of `heading` about its target.
[[nodiscard]] TRowStatus question_status(std::string_view heading);

/// Follows one job's progress; the post-processing estimate needs the samples of earlier calls.
class TRowProgress {
public:
    [[nodiscard]] TRowStatus status(eydl_state state, const TProgressBloc& progress, std::string_view message);

private:
    TETA estimate_;
    bool estimating_ = false;
};

/// Jobs announced from any thread, waiting for the list to make their rows one at a time.
class TPendingJobs {
public:
    void push(std::shared_ptr<Ivideo_downloader> job);
    [[nodiscard]] std::shared_ptr<Ivideo_downloader> take();
    [[nodiscard]] bool empty() const;

private:
    mutable std::mutex lock_;
    std::deque<std::shared_ptr<Ivideo_downloader>> jobs_;
};

}  // namespace zorv
