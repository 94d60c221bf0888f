#include "downloader/gui/logic/main.download_rows.hpp"

#include <array>
#include <cmath>

#include "core/base/core_interfaces.hpp"
#include "core/base/core_interfaces.locale.hpp"
#include "core/base/strings.hpp"
#include "downloader/localisation/localisation.interfaces.hpp"

namespace zorv {

namespace {

using enum eydl_state;

struct TCommandText {
    ERowCommand command;
    std::string_view name;
    std::string_view icon;
};

constexpr std::array command_texts{
    TCommandText{ERowCommand::start, ZORV_TX("Start"), "play"},
    TCommandText{ERowCommand::stop, ZORV_TX("Stop"), "stop"},
    TCommandText{ERowCommand::retry, ZORV_TX("Retry"), "retry"},
    TCommandText{ERowCommand::credentials, ZORV_TX("Credentials"), "key"},
    TCommandText{ERowCommand::support, ZORV_TX("Technical support"), "help"},
    TCommandText{ERowCommand::open, ZORV_TX("Open"), "open"},
    TCommandText{ERowCommand::show_in_folder, ZORV_TX("Show in folder"), "folder"},
    TCommandText{ERowCommand::download_again, ZORV_TX("Download again"), "download"},
    TCommandText{ERowCommand::answer, ZORV_TX("Answer the question"), "help"},
    TCommandText{ERowCommand::info, ZORV_TX("Media information"), "info"},
    TCommandText{ERowCommand::remove, ZORV_TX("Remove"), "trash"},
};

ILocaleRef display_locale() {
    ILocaleRef locale;
    if (translator_locale(locale) && locale) {
        return locale;
    }
    if (const auto international = get_international()) {
        return international->user_default();
    }
    return nullptr;
}

std::string file_name_of(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string percent_text(float percent) {
    return translate_fmt("%d %%", static_cast<int>(std::floor(percent)));
}

TRowStatus download_status(const TProgressBloc& progress) {
    const TYdlProgressParser& line = progress.ydl_progress;
    TRowStatus status;
    std::vector<std::string> parts;
    if (progress.global_total > 0) {
        status.percent = progress.progress_percent();
        parts.push_back(percent_text(*status.percent));
        parts.push_back(translate_fmt("%s of %s", size_text(static_cast<std::int64_t>(progress.global_progress)),
                                      size_text(static_cast<std::int64_t>(progress.global_total))));
    } else {
        status.busy = true;
        if (progress.global_progress > 0) {
            parts.push_back(size_text(static_cast<std::int64_t>(progress.global_progress)));
        }
    }
    if (line.have_speed && line.speed > 0) {
        parts.push_back(speed_text(line.speed));
    }
    if (line.have_eta && line.eta > 0) {
        parts.push_back(translate_fmt("%s left", duration_text(line.eta)));
    }
    status.text = parts.empty() ? translate("Downloading ...") : join(parts, " · ");
    return status;
}

}  // namespace

ERowPhase phase_of(eydl_state state) noexcept {
    switch (state) {
        case yst_ready:
        case yst_info_queue:
        case yst_info_fetching:
            return ERowPhase::analysing;
        case yst_info_avail:
            return ERowPhase::ready;
        case yst_download_queue:
        case yst_downloading:
        case yst_download_success:
            return ERowPhase::downloading;
        case yst_postprocess_queue:
        case yst_postprocessing:
        case yst_postprocess_success:
        case yst_finishing:
            return ERowPhase::postprocessing;
        case yst_download_stopped:
        case yst_postprocess_stopped:
            return ERowPhase::stopped;
        case yst_done:
            return ERowPhase::done;
        default:
            return ERowPhase::failed;
    }
}

bool runs(eydl_state state) noexcept {
    switch (phase_of(state)) {
        case ERowPhase::analysing:
            return state != yst_ready;
        case ERowPhase::downloading:
        case ERowPhase::postprocessing:
            return true;
        default:
            return false;
    }
}

std::vector<ERowCommand> row_commands(eydl_state state, bool entries_run, bool question_waits) {
    std::vector<ERowCommand> commands;
    if (question_waits && state == yst_finishing) {
        // Nothing runs any more: the download's whole work waits for the answer.
        return {ERowCommand::answer, ERowCommand::info, ERowCommand::remove};
    }
    const ERowPhase phase = state == yst_ready ? ERowPhase::ready : phase_of(state);
    switch (entries_run && (phase == ERowPhase::ready || phase == ERowPhase::stopped) ? ERowPhase::downloading
                                                                                      : phase) {
        case ERowPhase::analysing:
        case ERowPhase::downloading:
        case ERowPhase::postprocessing:
            commands = {ERowCommand::stop};
            break;
        case ERowPhase::ready:
        case ERowPhase::stopped:
            commands = {ERowCommand::start};
            break;
        case ERowPhase::failed:
            commands = {ERowCommand::retry, ERowCommand::credentials, ERowCommand::support};
            break;
        case ERowPhase::done:
            commands = {ERowCommand::open, ERowCommand::show_in_folder, ERowCommand::download_again};
            break;
    }
    commands.push_back(ERowCommand::info);
    commands.push_back(ERowCommand::remove);
    return commands;
}

std::string command_name(ERowCommand command) {
    for (const TCommandText& text : command_texts) {
        if (text.command == command) {
            return translate(text.name);
        }
    }
    return {};
}

std::string_view command_icon(ERowCommand command) noexcept {
    for (const TCommandText& text : command_texts) {
        if (text.command == command) {
            return text.icon;
        }
    }
    return {};
}

TRowStatus question_status(std::string_view heading) {
    return {translate_fmt("Waiting for your answer: %s", std::string(heading)), std::nullopt, false};
}

std::string size_text(std::int64_t bytes) {
    const auto locale = display_locale();
    const auto count = static_cast<std::uint64_t>(std::max<std::int64_t>(bytes, 0));
    return locale ? locale->build_size_string(count, false) : std::to_string(count) + " B";
}

std::string speed_text(double bytes_per_second) {
    const auto locale = display_locale();
    const auto rate = static_cast<std::uint64_t>(std::max(bytes_per_second, 0.0));
    return locale ? locale->build_speed_string(rate, false) : std::to_string(rate) + " B/s";
}

std::string duration_text(double seconds) {
    const auto locale = display_locale();
    return locale ? locale->build_duration_string(std::max(seconds, 0.0))
                  : std::to_string(static_cast<std::int64_t>(seconds)) + " s";
}

TRowStatus TRowProgress::status(eydl_state state, const TProgressBloc& progress, std::string_view message) {
    const ERowPhase phase = phase_of(state);
    if (phase != ERowPhase::postprocessing && estimating_) {
        estimate_.Reset();
        estimating_ = false;
    }
    switch (phase) {
        case ERowPhase::analysing:
            // A job that nobody asked to analyse yet waits for nothing: no busy bar.
            if (state == yst_ready) {
                return {translate("Not analysed yet: press Start to download"), std::nullopt, false};
            }
            return {translate("Analysing the page ..."), std::nullopt, true};
        case ERowPhase::ready: {
            std::vector<std::string> parts{translate("Ready to download")};
            std::int64_t size = 0;
            for (const TStreamState& stream : progress.streams) {
                size += stream.expected_size;
            }
            if (size > 0) {
                parts.push_back(size_text(size));
            }
            return {join(parts, " · "), std::nullopt, false};
        }
        case ERowPhase::downloading:
            if (state == yst_download_queue) {
                return {translate("Waiting for a free download slot ..."), std::nullopt, true};
            }
            return download_status(progress);
        case ERowPhase::postprocessing: {
            if (state == yst_postprocess_queue) {
                return {translate("Waiting to convert ..."), std::nullopt, true};
            }
            // The work is whole: the saving waits for the answer to the question about its target.
            if (state == yst_finishing) {
                return {translate("Downloaded, not saved yet: waiting for your answer"), std::nullopt, false};
            }
            if (!estimating_) {
                estimate_.Init(15000, 40);
                estimating_ = true;
            }
            const float percent = progress.progress_percent();
            THRTimeStamp left;
            if (percent > 0 && estimate_.Remaining(percent, left)) {
                return {translate_fmt("Post processing: %s · %s left", percent_text(percent),
                                      duration_text(left.as_seconds_float())),
                        percent, false};
            }
            return {translate("Post processing, please wait ..."), std::nullopt, true};
        }
        case ERowPhase::stopped:
            // Stopped after the download: what is missing is the conversion or the move into the folder.
            if (state == yst_postprocess_stopped) {
                return {translate("Downloaded, not saved yet: press Start to finish"), std::nullopt, false};
            }
            return {translate_fmt("Stopped at %s", percent_text(progress.progress_percent())),
                    progress.progress_percent(), false};
        case ERowPhase::failed:
            // The plain words come first; the engine's own text that follows them is for the tool tip and the log.
            return {message.empty() ? state_to_text(state) : std::string(message.substr(0, message.find('\n'))),
                    std::nullopt, false};
        case ERowPhase::done: {
            TProgressBloc copy = progress;
            const std::string name = file_name_of(progress.final_fqpath);
            if (!copy.have_final_file()) {
                return {translate_fmt("%s · the file is no longer there", name), std::nullopt, false};
            }
            return {name + " · " + size_text(copy.final_file_size()), 100.0F, false};
        }
    }
    return {};
}

void TPendingJobs::push(std::shared_ptr<Ivideo_downloader> job) {
    const std::scoped_lock guard(lock_);
    jobs_.push_back(std::move(job));
}

std::shared_ptr<Ivideo_downloader> TPendingJobs::take() {
    const std::scoped_lock guard(lock_);
    if (jobs_.empty()) {
        return nullptr;
    }
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    return job;
}

bool TPendingJobs::empty() const {
    const std::scoped_lock guard(lock_);
    return jobs_.empty();
}

}  // namespace zorv
