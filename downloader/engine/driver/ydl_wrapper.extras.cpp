// Subtitles and the cover of a job, fetched before its conversion.

#include <fmt/format.h>

#include <array>
#include <chrono>

#include "core/base/stream.hpp"
#include "core/base/strings.hpp"
#include "core/locale/iso639_core.hpp"
#include "core/platform/whole_file.hpp"
#include "downloader/engine/driver/ydl_wrapper.job.hpp"
#include "downloader/engine/model/network.file_download.hpp"

namespace zorv {

namespace {

constexpr std::chrono::milliseconds fetch_timeout{15000};
constexpr std::array<std::string_view, 3> preferred_subtitle_formats{"srt", "vtt", "ass"};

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
            file.lang_code = track.lang;
            file.bare_name = track.lang;
            file.extension = std::string(format);
            bloc.subtitle_add(file);
            break;
        }
    }
}

std::optional<std::string> fetch_into_memory(const std::string& url) {
    auto downloader = new_file_downloader();
    TMemoryStream stream;
    if (!downloader->DownloadToStream(url, &stream, nullptr)) {
        return std::nullopt;
    }
    if (!downloader->Waitobject().wait(fetch_timeout)) {
        downloader->CancelDownload();
        downloader->Waitobject().wait(fetch_timeout);
        return std::nullopt;
    }
    if (!downloader->Success()) {
        return std::nullopt;
    }
    return std::string(stream.text());
}

bool fetch_into_file(const std::string& url, const std::string& path) {
    auto downloader = new_file_downloader();
    if (!downloader->DownloadToFile(url, path, nullptr)) {
        return false;
    }
    if (!downloader->Waitobject().wait(fetch_timeout)) {
        downloader->CancelDownload();
        downloader->Waitobject().wait(fetch_timeout);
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

std::vector<TConversionInput> TVideoDownloader::fetch_extras(Lock& lock, bool automatic_subtitles) {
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
        std::optional<std::string> text = fetch_into_memory(wanted[i].sub_url);
        if (!text || replace_file(folder_ + "/" + name, bytes_of(*text), 0600) != 0) {
            warnings.push_back(fmt::format("The subtitle \"{}\" could not be downloaded", wanted[i].lang_code));
            continue;
        }
        std::string code = dictionary->lang_iso(wanted[i].lang_code, IsoCodeLength::three_letters);
        extras.push_back({name, code.empty() ? std::string("und") : code, false});
    }
    if (!cover_url.empty()) {
        const std::string name = hash_ + ".cover." + cover_extension(cover_url);
        if (fetch_into_file(cover_url, folder_ + "/" + name)) {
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
