#include "downloader/gui/logic/main.media_facts.hpp"

#include <algorithm>
#include <cmath>

#include "core/base/core_interfaces.hpp"
#include "downloader/gui/logic/main.download_rows.hpp"

namespace zorv {

namespace {

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) {
        if (word.empty()) {
            continue;
        }
        text += (text.empty() ? "" : ", ") + word;
    }
    return text;
}

/// A codec as the engine names it, without its "none" for a missing track.
std::string codec(const std::string& name) {
    return name == "none" || name == "?" ? std::string() : name;
}

/// The engine's name of the site, without the names of its readers for any page ("Generic") and for the media that a
/// page's HTML embeds, which say nothing of the site.
std::string site_text(const std::string& extractor_key) {
    return extractor_key == "Generic" || extractor_key == "HTML5MediaEmbed" ? std::string() : extractor_key;
}

/// The engine's description of the format ("137 - 1920x1080 (1080p)"), without one that only says it knows nothing
/// ("0 - unknown").
std::string format_text(const std::string& description) {
    return description.ends_with(" - unknown") || description == "unknown" ? std::string() : description;
}

std::string count_text(std::int64_t count) {
    // Thousands grouped by thin spaces read in every language.
    std::string digits = std::to_string(count);
    const std::size_t first = digits.front() == '-' ? 1 : 0;
    for (std::size_t at = digits.size(); at > first + 3; at -= 3) {
        digits.insert(at - 3, "\u202f");
    }
    return digits;
}

std::string picture_text(const Tydl_meta_information& info) {
    if (info.width > 0 && info.height > 0) {
        return std::to_string(info.width) + "×" + std::to_string(info.height);
    }
    if (info.height > 0) {
        return std::to_string(info.height) + "p";
    }
    return info.resolution == "audio only" ? std::string() : info.resolution;
}

std::string channels_text(std::int32_t channels) {
    switch (channels) {
        case 0:
            return {};
        case 1:
            return translate("mono");
        case 2:
            return translate("stereo");
        default:
            return translate_fmt("%d channels", channels);
    }
}

}  // namespace

std::string stream_text(const Tydl_stream_spec& stream) {
    std::vector<std::string> parts{stream.format_id, stream.ext};
    if (stream.width > 0 && stream.height > 0) {
        parts.push_back(std::to_string(stream.width) + "×" + std::to_string(stream.height));
    }
    const std::string video = codec(stream.vcodec);
    const std::string audio = codec(stream.acodec);
    if (!video.empty() && !audio.empty()) {
        parts.push_back(video + " / " + audio);
    } else if (!video.empty()) {
        parts.push_back(translate_fmt("%s, no sound", video));
    } else if (!audio.empty()) {
        parts.push_back(translate_fmt("%s, sound only", audio));
    }
    const std::int64_t size = stream.filesize > 0 ? stream.filesize : stream.filesize_approx;
    if (size > 0) {
        parts.push_back(size_text(size));
    }
    parts.push_back(stream.format_note);
    std::string line;
    for (const std::string& part : parts) {
        if (!part.empty()) {
            line += (line.empty() ? "" : "  ") + part;
        }
    }
    return line;
}

std::string date_text(const std::string& engine_date) {
    if (engine_date.size() != 8 ||
        !std::all_of(engine_date.begin(), engine_date.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return engine_date;
    }
    return engine_date.substr(0, 4) + "-" + engine_date.substr(4, 2) + "-" + engine_date.substr(6, 2);
}

std::vector<TMediaFact> media_facts(const Tydl_meta_information& source, std::int64_t size,
                                    std::string_view selection) {
    // A page whose record names no picture or codec has them in the streams that the download takes.
    Tydl_meta_information info = source;
    for (const Tydl_stream_spec& stream :
         info.GetSelectedStreams(selection.empty() ? std::string_view(info.preset_format_id) : selection)) {
        if (info.height == 0 && stream.height > 0) {
            info.width = stream.width;
            info.height = stream.height;
        }
        if (info.fps == 0 && stream.fps > 0) {
            info.fps = static_cast<std::int32_t>(std::lround(stream.fps));
        }
        if (codec(info.vcodec).empty() && !codec(stream.vcodec).empty()) {
            info.vcodec = stream.vcodec;
        }
        if (codec(info.acodec).empty() && !codec(stream.acodec).empty()) {
            info.acodec = stream.acodec;
        }
        if (info.audio_channels == 0 && stream.audio_channels > 0) {
            info.audio_channels = stream.audio_channels;
        }
    }
    std::vector<TMediaFact> facts;
    const auto add = [&facts](std::string_view caption, std::string value) {
        if (!value.empty()) {
            facts.push_back({translate(caption), std::move(value)});
        }
    };
    const auto add_number = [&add](std::string_view caption, std::int64_t value) {
        add(caption, value > 0 ? count_text(value) : std::string());
    };

    add(ZORV_TX("Title"), info.fulltitle.empty() ? info.title : info.fulltitle);
    if (info.alt_title != info.title) {
        add(ZORV_TX("Other title"), info.alt_title);
    }
    add(ZORV_TX("Kind"), info.is_playlist()   ? translate_fmt("Playlist of %d entries", info.entry_count())
                         : info.is_live       ? translate("Live broadcast")
                         : info._type.empty() ? std::string()
                                              : translate("Video"));
    add(ZORV_TX("Site"), site_text(info.extractor_key));
    add(ZORV_TX("Uploader"), info.uploader.empty() ? info.uploader_id : info.uploader);
    if (info.creator != info.uploader) {
        add(ZORV_TX("Creator"), info.creator);
    }
    add(ZORV_TX("Artist"), info.artist);
    add(ZORV_TX("Album"), info.album);
    add(ZORV_TX("Track"), info.track);
    add(ZORV_TX("Series"), info.series);
    if (info.season_number > 0 || info.episode_number > 0) {
        add(ZORV_TX("Episode"), translate_fmt("season %d, episode %d", info.season_number, info.episode_number));
    }
    add(ZORV_TX("Playlist"), info.playlist.empty() ? std::string()
                             : info.playlist_index > 0
                                 ? translate_fmt("%s (number %d)", info.playlist, info.playlist_index)
                                 : info.playlist);

    add(ZORV_TX("Duration"), info.duration > 0 ? duration_text(info.duration) : std::string());
    add(ZORV_TX("Picture"), picture_text(info));
    add(ZORV_TX("Frame rate"), info.fps > 0 ? translate_fmt("%d frames a second", info.fps) : std::string());
    add(ZORV_TX("Video codec"), codec(info.vcodec));
    add(ZORV_TX("Audio codec"), codec(info.acodec));
    add(ZORV_TX("Sound"), channels_text(info.audio_channels));
    const std::int32_t bitrate = info.vbr + info.abr;
    add(ZORV_TX("Bit rate"), bitrate > 0 ? translate_fmt("%d kbit/s", bitrate) : std::string());
    add(ZORV_TX("Format"), format_text(info.format_description));
    add(ZORV_TX("File type"), info.ext);
    add(ZORV_TX("Size"), size > 0 ? size_text(size) : std::string());
    add(ZORV_TX("Language"), info.language);

    add(ZORV_TX("Uploaded"), date_text(info.upload_date));
    add(ZORV_TX("Released"), !info.release_date.empty() ? date_text(info.release_date)
                             : info.release_year > 0    ? std::to_string(info.release_year)
                                                        : std::string());
    add_number(ZORV_TX("Views"), info.view_count);
    add_number(ZORV_TX("Likes"), info.like_count);
    add_number(ZORV_TX("Dislikes"), info.dislike_count);
    add_number(ZORV_TX("Comments"), info.comment_count);
    if (info.average_rating > 0 && std::isfinite(info.average_rating)) {
        add(ZORV_TX("Rating"), translate_fmt("%.1f", static_cast<double>(info.average_rating)));
    }
    add(ZORV_TX("Age limit"), info.age_limit > 0 ? translate_fmt("%d years", info.age_limit) : std::string());
    add(ZORV_TX("License"), info.license);
    add(ZORV_TX("Categories"), joined(info.categories));
    add(ZORV_TX("Tags"), joined(info.tags));
    add(ZORV_TX("Page"), info.webpage_url);
    add(ZORV_TX("Channel"), info.channel_url);
    add(ZORV_TX("Description"), info.description);
    return facts;
}

}  // namespace zorv
