// Subtitles and the cover of a job, fetched before its conversion.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <thread>

#include "core/base/regex.hpp"
#include "core/base/stream.hpp"
#include "core/base/strings.hpp"
#include "core/locale/iso639_core.hpp"
#include "core/platform/whole_file.hpp"
#include "downloader/engine/driver/ydl_wrapper.command_line.hpp"
#include "downloader/engine/driver/ydl_wrapper.job.hpp"
#include "downloader/engine/model/network.file_download.hpp"

namespace zorv {

namespace {

constexpr std::chrono::milliseconds fetch_timeout{15000};
constexpr std::uint32_t caption_refresh_wait_ms = 120000;
constexpr std::array<std::string_view, 3> preferred_subtitle_formats{"srt", "vtt", "ass"};

// The "expire=" parameter of a caption address: Unix seconds, 0 without one.
std::int64_t url_expiry(std::string_view url) {
    static const Regex expire(R"([?&]expire=(\d{1,12}))");
    if (const auto found = expire.search(url)) {
        return parse_integer<std::int64_t>(found->group(1)).value_or(0);
    }
    return 0;
}

// The automatic captions of a fresh dump, unwrapped as the stored information is.
std::optional<std::vector<Tydl_subtitle>> fresh_captions(std::string_view dump) {
    auto parsed = parse_json(dump);
    if (!parsed || !parsed->is_object()) {
        return std::nullopt;
    }
    JsonView document(*parsed);
    if (document["entries"].is_array() && document["entries"].array().size() == 1 &&
        document["entries"][0]["formats"].exists()) {
        document = document["entries"][0];
    }
    Tydl_meta_information info;
    info.json_read(document);
    if (info.id.empty()) {
        return std::nullopt;
    }
    return info.automatic_captions;
}

// The last line that holds a JSON object.
std::string last_object_line(const std::vector<std::string>& lines) {
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        if (trim(*it).starts_with("{")) {
            return std::string(trim(*it));
        }
    }
    return {};
}

// One subtitle variant per language, in the preferred formats' order.
void list_tracks(const std::vector<Tydl_subtitle>& tracks, bool automatic, TProgressBloc& bloc) {
    for (const Tydl_subtitle& track : tracks) {
        for (std::string_view format : preferred_subtitle_formats) {
            Tydl_subtitle_download variant;
            if (!track.find_extension(format, variant) || variant.url.empty()) {
                continue;
            }
            TSubtitleFile file;
            file.is_automatic = automatic;
            file.sub_url = variant.url;
            if (automatic) {
                file.expiration_ts = url_expiry(variant.url);
            }
            file.lang_code = track.lang;
            file.bare_name = track.lang;
            file.extension = std::string(format);
            bloc.subtitle_add(file);
            break;
        }
    }
}

// Waits for the download's end, at most `fetch_timeout` or until `stop` is set, and cancels it then.
bool ended_in_time(IFileDownloader& downloader, const std::atomic<bool>& stop) {
    const auto deadline = std::chrono::steady_clock::now() + fetch_timeout;
    while (!downloader.Waitobject().wait(std::chrono::milliseconds(100))) {
        if (stop || std::chrono::steady_clock::now() >= deadline) {
            downloader.CancelDownload();
            downloader.Waitobject().wait(fetch_timeout);
            return false;
        }
    }
    return true;
}

std::optional<std::string> fetch_into_memory(const std::string& url, const std::atomic<bool>& stop) {
    auto downloader = new_file_downloader();
    // Into the downloader's own stream: a transfer that outlives a cancel's wait still writes into memory it owns.
    if (!downloader->DownloadToStream(url, nullptr, nullptr) || !ended_in_time(*downloader, stop)) {
        return std::nullopt;
    }
    const auto* stream = dynamic_cast<const TMemoryStream*>(downloader->DataStream());
    if (!downloader->Success() || stream == nullptr) {
        return std::nullopt;
    }
    return std::string(stream->text());
}

bool fetch_into_file(const std::string& url, const std::string& path, const std::atomic<bool>& stop) {
    auto downloader = new_file_downloader();
    if (!downloader->DownloadToFile(url, path, nullptr) || !ended_in_time(*downloader, stop)) {
        return false;
    }
    return downloader->Success();
}

std::string cover_extension(std::string_view url) {
    const std::string path = ascii_lower(url.substr(0, url.find_first_of("?#")));
    for (std::string_view ext : {"png", "webp"}) {
        if (path.ends_with("." + std::string(ext))) {
            return std::string(ext);
        }
    }
    return "jpg";
}

}  // namespace

std::vector<TSubtitleFile> TVideoDownloader::wanted_subtitles_locked(bool automatic_subtitles) {
    bloc_.subtitles.clear();
    list_tracks(info_.subtitles, false, bloc_);
    if (automatic_subtitles) {
        list_tracks(info_.automatic_captions, true, bloc_);
    }
    std::vector<TSubtitleFile> wanted;
    const std::string selection(trim(bloc_.subtitles_wanted));
    if (equals_nocase(selection, "all")) {
        wanted = bloc_.subtitles;
    } else {
        for (std::string_view id : split(selection, ",; ", EmptyPieces::drop)) {
            TSubtitleFile sub;
            if (bloc_.subtitle_select(id, sub)) {
                wanted.push_back(sub);
            }
        }
    }
    return wanted;
}

void TVideoDownloader::refresh_captions(Lock& lock) {
    std::shared_ptr<IBinary> engine;
    if (!ydl_wrapper::get_download_engine(engine)) {
        return;
    }
    const TEngineStdinOptions options = stdin_options_locked(owner_.lock());
    if (!options.error.empty()) {
        return;
    }
    const std::vector<std::string> args = engine_info_args(engine->fq_path(), bloc_.extra_params, bloc_.request.url);
    AddLog(LK_INFO, "The automatic captions have expired: fetching fresh information");
    lock.unlock();
    auto app = new_run_app_argv(args, {}, folder_);
    app->set_stderr_to_stdout(false);
    app->set_line_split(true);
    app->set_record_stdout(true);
    app->set_record_stderr(true);
    app->set_end_with_owner(true);
    std::optional<std::vector<Tydl_subtitle>> captions;
    if (app->run(true)) {
        // The pipe exists once the process runs.
        while (!app->is_finished() && app->state() != ERunAppState::runapp_running) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        app->write_stdin(bytes_of(options.text));
        app->close_stdin();
        if (app->WaitFor(caption_refresh_wait_ms) != EWaitResult::wr_signaled) {
            app->kill(1);
            app->WaitFor(caption_refresh_wait_ms);
        } else if (app->exit_code() == 0) {
            captions = fresh_captions(last_object_line(app->stdout_rec_utf8()));
        }
    }
    lock.lock();
    if (!captions) {
        AddLog(LK_WARNING, "Fresh information could not be fetched: the expired captions are left out");
        return;
    }
    info_.automatic_captions = std::move(*captions);
    // The stored information gets the fresh captions; everything else in it stays as the engine wrote it.
    if (auto text = read_file(file(".info"))) {
        if (auto stored = parse_json(*text); stored && stored->is_object()) {
            info_.json_write_automatic_captions(stored->as_object());
            static_cast<void>(replace_file(file(".info"), bytes_of(write_json(*stored)), 0600));
        }
    }
}

std::vector<TConversionInput> TVideoDownloader::fetch_extras(Lock& lock, bool automatic_subtitles) {
    std::vector<TSubtitleFile> wanted = wanted_subtitles_locked(automatic_subtitles);
    if (std::any_of(wanted.begin(), wanted.end(),
                    [](const TSubtitleFile& sub) { return sub.is_automatic && sub.is_expired(); })) {
        refresh_captions(lock);
        wanted = wanted_subtitles_locked(automatic_subtitles);
        std::erase_if(wanted, [](const TSubtitleFile& sub) { return sub.is_automatic && sub.is_expired(); });
    }
    std::string cover_url = info_.thumbnail;
    if (!info_.thumbnails.empty() && !info_.thumbnails.back().url.empty()) {
        cover_url = info_.thumbnails.back().url;
    }
    const std::string base = file("");
    lock.unlock();
    std::vector<TConversionInput> extras;
    std::vector<std::string> warnings;
    auto dictionary = get_iso639_dictionary();
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        const std::string name = hash_ + ".s" + std::to_string(i) + "." + wanted[i].extension;
        std::optional<std::string> text = fetch_into_memory(wanted[i].sub_url, extras_stop_);
        if (!text || replace_file(folder_ + "/" + name, bytes_of(*text), 0600) != 0) {
            warnings.push_back(fmt::format("The subtitle \"{}\" could not be downloaded", wanted[i].lang_code));
            continue;
        }
        std::string code = dictionary->lang_iso(wanted[i].lang_code, IsoCodeLength::three_letters);
        extras.push_back({name, code.empty() ? std::string("und") : code, false});
    }
    if (!cover_url.empty()) {
        const std::string name = hash_ + ".cover." + cover_extension(cover_url);
        if (fetch_into_file(cover_url, folder_ + "/" + name, extras_stop_)) {
            extras.push_back({name, {}, true});
        } else {
            warnings.emplace_back("The thumbnail could not be downloaded");
        }
    }
    for (const std::string& warning : warnings) {
        AddLog(LK_WARNING, warning);
    }
    lock.lock();
    return extras;
}

}  // namespace zorv
