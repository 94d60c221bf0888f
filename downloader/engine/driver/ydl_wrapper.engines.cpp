#include "downloader/engine/driver/ydl_wrapper.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

#include "core/base/strings.hpp"
#include "core/base/task_group.hpp"
#include "core/os/os.runapp.binary.hpp"
#include "core/os/os.runapp.hpp"
#include "core/path/path.utils.known_folders.hpp"

namespace zorv::ydl_wrapper {

namespace {

class TEngineLog : public TInterfacedObjectWithLog {
public:
    TEngineLog() { log_group_init("engine", nullptr); }
};

struct TEngines {
    std::mutex lock;
    std::shared_ptr<IBinary> engine;
    std::shared_ptr<IBinary> ffmpeg;
    bool progress_delta = false;
    TFFmpegEncoders encoders;
    bool located = false;
};

// Never destroyed: a thread that still asks for the engines while the program ends must find them.
TEngines& engines() {
    static auto* const instance = new TEngines;
    return *instance;
}

// A short synchronous run of a located tool; its standard output lines, nothing when it could not run.
std::optional<std::vector<std::string>> tool_output(std::vector<std::string> args, bool zero_exit_only) {
    auto app = new_run_app_argv(std::move(args));
    app->set_stderr_to_stdout(false);
    app->set_line_split(true);
    app->set_record_stdout(true);
    app->set_run_timeout(60'000);
    app->set_end_with_owner(true);
    const bool ok = app->run(false);
    if (zero_exit_only && !ok) {
        return std::nullopt;
    }
    return app->stdout_rec_utf8();
}

void log_binary(TEngineLog& log, const std::shared_ptr<IBinary>& binary, std::string_view what) {
    if (!binary->available()) {
        log.AddLog(LK_ERROR, fmt::format("{} not found", what));
        return;
    }
    // No digest here: reading the whole engine at every start is for the update check to ask for.
    log.AddLog(LK_INFO, fmt::format("{}: {}, version {}", what, binary->fq_path(), binary->version()));
}

}  // namespace

namespace {

/// What the engine's help and FFmpeg's encoder list said, kept from one start to the next for the files that said it.
std::string answers_file() {
    return known_folder_combine(Tknown_folder::KF_USER_APPDATA, "Zorv/Zorv Downloader/6/tool_answers.json");
}

/// Locates `binary` and gives its answer to `arguments`: the recorded one when its file and version are those that
/// gave it, else asked now. A file that the record does not know is asked beside its version probe, not after it.
std::optional<std::vector<std::string>> locate_and_ask(IBinary& binary, const std::vector<std::string>& arguments,
                                                       TProgramAnswers& answers) {
    std::optional<std::vector<std::string>> early;
    std::string early_path;
    TaskGroup beside;
    if (const std::vector<std::string> candidates = binary.candidate_files();
        !candidates.empty() && !answers.knows(candidates.front())) {
        early_path = candidates.front();
        (void)beside.run("tool question", [&early, &early_path, &arguments](const std::stop_token&) {
            early = probe_program(early_path, arguments, version_probe_timeout_ms);
        });
    }
    const bool available = binary.available();
    beside.wait();
    if (!available) {
        return std::nullopt;
    }
    const std::string path = binary.fq_path();
    const std::string version = binary.version();
    if (auto recorded = answers.find(path, version, arguments)) {
        return recorded;
    }
    std::optional<std::vector<std::string>> answer =
        path == early_path ? std::move(early) : probe_program(path, arguments, version_probe_timeout_ms);
    if (answer) {
        answers.keep(path, version, arguments, *answer);
    }
    return answer;
}

}  // namespace

bool locate_engines(bool with_log) {
    auto engine = new_engine_binary();
    // The current engine's own name goes before the old one's.
    engine->set_alt_names({"yt-dlp", "youtube-dl"});
    auto ffmpeg = new_ffmpeg_binary();
    TProgramAnswers answers(answers_file());

    // Each question waits for a program's start (the engine's takes about a second): they all run side by side.
    std::optional<std::vector<std::string>> help;
    std::optional<std::vector<std::string>> encoder_lines;
    {
        TaskGroup tools;
        (void)tools.run("ffmpeg check", [&](const std::stop_token&) {
            encoder_lines = locate_and_ask(*ffmpeg, {"-hide_banner", "-nostdin", "-encoders"}, answers);
        });
        help = locate_and_ask(*engine, {"--help"}, answers);
        tools.wait();
    }
    if (!answers.save()) {
        TEngineLog().AddLog(LK_WARNING, fmt::format("The tools' answers can't be kept in {}", answers_file()));
    }
    const bool found = engine->available() && ffmpeg->available();
    const bool progress_delta = help && std::any_of(help->begin(), help->end(), [](const std::string& line) {
                                    return line.find("--progress-delta") != std::string::npos;
                                });
    TFFmpegEncoders encoders;
    if (encoder_lines) {
        std::string text;
        for (const std::string& line : *encoder_lines) {
            text += line;
        }
        encoders = parse_ffmpeg_encoders(text);
    }
    if (with_log) {
        TEngineLog log;
        log_binary(log, engine, "Download engine");
        log_binary(log, ffmpeg, "FFmpeg");
    }
    TEngines& all = engines();
    const std::lock_guard guard(all.lock);
    all.engine = engine;
    all.ffmpeg = ffmpeg;
    all.progress_delta = progress_delta;
    all.encoders = std::move(encoders);
    all.located = true;
    return found;
}

namespace {

std::shared_ptr<IBinary> located(bool want_engine) {
    {
        const std::lock_guard guard(engines().lock);
        if (engines().located) {
            return want_engine ? engines().engine : engines().ffmpeg;
        }
    }
    locate_engines(false);
    const std::lock_guard guard(engines().lock);
    return want_engine ? engines().engine : engines().ffmpeg;
}

}  // namespace

bool get_download_engine(std::shared_ptr<IBinary>& executable) {
    executable = located(true);
    return executable && executable->available();
}

bool get_conversion_engine(std::shared_ptr<IBinary>& executable) {
    executable = located(false);
    return executable && executable->available();
}

bool engine_has_progress_delta() {
    located(true);
    const std::lock_guard guard(engines().lock);
    return engines().progress_delta;
}

TFFmpegEncoders ffmpeg_encoders() {
    located(false);
    const std::lock_guard guard(engines().lock);
    return engines().encoders;
}

std::vector<TMSO> list_mso_providers(int sort) {
    std::shared_ptr<IBinary> engine;
    if (!get_download_engine(engine)) {
        return {};
    }
    auto lines = tool_output({engine->fq_path(), "--ignore-config", "--ap-list-mso"}, true);
    if (!lines) {
        return {};
    }
    std::vector<TMSO> list;
    for (const std::string& raw : *lines) {
        const std::string_view line = trim(raw);
        if (line.empty() || starts_with_nocase(line, "mso") || line.starts_with("Supported")) {
            continue;
        }
        const std::size_t blank = line.find_first_of(" \t");
        TMSO mso;
        mso.mso_id = std::string(line.substr(0, blank));
        mso.mso_name = blank == std::string_view::npos ? std::string() : std::string(trim(line.substr(blank)));
        list.push_back(std::move(mso));
    }
    if (sort == 1) {
        std::stable_sort(list.begin(), list.end(), TMSONameComparer());
    } else if (sort == 2) {
        std::stable_sort(list.begin(), list.end(), TMSOIdComparer());
    }
    return list;
}

}  // namespace zorv::ydl_wrapper
