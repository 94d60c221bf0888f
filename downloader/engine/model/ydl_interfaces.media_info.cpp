#include "downloader/engine/model/ydl_interfaces.media_info.hpp"

#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "core/base/regex.hpp"
#include "core/base/unicode.hpp"
#include "core/platform/whole_file.hpp"
#include "downloader/engine/model/ydl_interfaces.values.hpp"

namespace zorv {

using ydl::bool_text;
using ydl::float_to_json;
using ydl::read_float;

namespace {

std::string padding(int pad) {
    return std::string(static_cast<std::size_t>(std::max(pad, 0)), ' ');
}

void read_subtitles(JsonView member, std::vector<Tydl_subtitle>& list) {
    for (const auto& [lang, variants] : member.object()) {
        Tydl_subtitle& subtitle = list.emplace_back();
        subtitle.lang = std::string(lang);
        for (const JsonView element : JsonView(variants).array()) {
            subtitle.urls.push_back({element["ext"].text(), element["name"].text(), element["url"].text()});
        }
    }
}

JsonObject subtitles_object(const std::vector<Tydl_subtitle>& list) {
    JsonObject result;
    for (const Tydl_subtitle& subtitle : list) {
        JsonArray variants;
        for (const Tydl_subtitle_download& download : subtitle.urls) {
            variants.emplace_back(JsonObject{{"ext", download.ext}, {"url", download.url}, {"name", download.name}});
        }
        result[subtitle.lang] = std::move(variants);
    }
    return result;
}

std::vector<Tydl_thumbnail_download> read_thumbnails(JsonView member) {
    std::vector<Tydl_thumbnail_download> result;
    result.reserve(member.array().size());
    for (const JsonView element : member.array()) {
        Tydl_thumbnail_download& thumbnail = result.emplace_back();
        thumbnail.id = element["id"].text();
        thumbnail.url = element["url"].text();
        thumbnail.width = element["width"].int32();
        thumbnail.height = element["height"].int32();
    }
    return result;
}

// The playlist hack asks the engine for the whole playlist of an address that also names one video.
void apply_playlist_hack(std::string& address) {
    if (const auto parsed = boost::urls::parse_uri_reference(address)) {
        for (const auto& param : parsed->params()) {
            if (param.key == "playlist") {
                return;
            }
        }
    }
    address += address.find('?') == std::string::npos ? "?playlist=1" : "&playlist=1";
}

}  // namespace

// ---- Small records ----

bool Tydl_subtitle::find_extension(std::string_view aExt, Tydl_subtitle_download& aStt) const {
    const std::string key = unicode_lower(trim(aExt));
    if (key.empty()) {
        return false;
    }
    for (const Tydl_subtitle_download& download : urls) {
        if (unicode_lower(trim(download.ext)) == key) {
            aStt = download;
            return true;
        }
    }
    return false;
}

std::vector<std::string> Tydl_subtitle::all_infos(int pad) const {
    std::vector<std::string> lines{padding(pad) + lang};
    for (const Tydl_subtitle_download& download : urls) {
        lines.push_back(padding(pad + 4) + download.ext + ": " + download.url);
    }
    return lines;
}

bool Tydl_thumbnail_download::json_read(JsonView so) {
    id = so["id"].text();
    url = so["url"].text();
    width = so["width"].int32();
    height = so["height"].int32();
    resolution = so["resolution"].text();
    preference = so["preference"].int32();
    return !id.empty();
}

std::vector<std::string> Tydl_thumbnail_download::all_infos(int pad) const {
    return {padding(pad) + "id  : " + id, padding(pad) + "url : " + url};
}

std::vector<std::string> Tydl_chapter::all_infos(int pad) const {
    return {padding(pad) + fmt::format("start_time : {}", start_time),
            padding(pad) + fmt::format("end_time   : {}", end_time), padding(pad) + "title      : " + title};
}

// ---- Playlist entries ----

std::vector<Tydl_playlist_entry> Tydl_playlist_entry::json_read(JsonView so, std::string_view prefix) {
    // Only an object is an entry: null, numbers and texts in the list name nothing.
    if (!so.is_object()) {
        return {};
    }
    Tydl_playlist_entry entry;
    entry.url = so["url"].text();
    entry.id = so["id"].text();
    entry.ie_key = so["ie_key"].text();
    entry.is_live = so["is_live"].boolean();
    entry._type = so["_type"].text();
    entry.ext = so["ext"].text();
    std::string title = so["title"].text();
    if (title.empty()) {
        title = entry.ie_key + "_" + entry.id;
    }
    entry.title = std::string(prefix) + title;
    entry.uploader_id = so["uploader_id"].text();
    entry.channel_id = so["channel_id"].text();
    entry.__x_forwarded_for_ip = so["__x_forwarded_for_ip"].text();
    entry.channel_url = so["channel_url"].text();
    entry.live_status = so["live_status"].text();
    entry.description = so["description"].text();
    entry.release_timestamp = so["release_timestamp"].integer();
    entry.thumbnails = read_thumbnails(so["thumbnails"]);
    entry.availability = so["availability"].text();
    entry.timestamp = so["timestamp"].integer();
    entry.duration = so["duration"].integer();
    entry.channel = so["channel"].text();
    entry.view_count = so["view_count"].integer();
    entry.channel_is_verified = so["channel_is_verified"].int32();
    entry.uploader_url = so["uploader_url"].text();
    entry.uploader = so["uploader"].text();

    const JsonView children = so["entries"];
    std::vector<Tydl_playlist_entry> result;
    if (!children.is_array()) {
        result.push_back(std::move(entry));
        return result;
    }
    const std::string child_prefix = entry.title + " - ";
    for (const JsonView child : children.array()) {
        std::vector<Tydl_playlist_entry> leaves = json_read(child, child_prefix);
        result.insert(result.end(), std::make_move_iterator(leaves.begin()), std::make_move_iterator(leaves.end()));
    }
    return result;
}

void Tydl_playlist_entry::json_write(JsonObject& so) const {
    so["url"] = url;
    so["id"] = id;
    so["ie_key"] = ie_key;
    so["title"] = title;
    so["_type"] = _type;
    so["ext"] = ext;
    so["is_live"] = is_live;
    so["uploader_id"] = uploader_id;
    so["channel_id"] = channel_id;
    so["__x_forwarded_for_ip"] = __x_forwarded_for_ip;
    so["channel_url"] = channel_url;
    so["live_status"] = live_status;
    so["description"] = description;
    so["release_timestamp"] = release_timestamp;
    JsonArray pictures;
    for (const Tydl_thumbnail_download& thumbnail : thumbnails) {
        pictures.emplace_back(JsonObject{
            {"id", thumbnail.id}, {"url", thumbnail.url}, {"width", thumbnail.width}, {"height", thumbnail.height}});
    }
    so["thumbnails"] = std::move(pictures);
    so["availability"] = availability;
    so["timestamp"] = timestamp;
    so["duration"] = duration;
    so["channel"] = channel;
    so["view_count"] = view_count;
    so["channel_is_verified"] = channel_is_verified;
    so["uploader_url"] = uploader_url;
    so["uploader"] = uploader;
}

std::vector<std::string> Tydl_playlist_entry::all_infos(int pad) const {
    const std::string p = padding(pad);
    return {p + fmt::format("index    : {}", index),
            p + "url      : " + url,
            p + "id       : " + id,
            p + "ie_key   : " + ie_key,
            p + "title    : " + title,
            p + "type     : " + _type,
            p + "ext      : " + ext,
            p};
}

// ---- Streams ----

bool Tydl_stream_spec::json_read(JsonView item) {
    *this = Tydl_stream_spec();
    _format = item["format"].text();
    short_description = _format;
    format_id = item["format_id"].text();
    ext = item["ext"].text();
    acodec = item["acodec"].text();
    vcodec = item["vcodec"].text();
    protocol = item["protocol"].text();
    filesize = item["filesize"].integer();
    filesize_approx = item["filesize_approx"].integer();
    width = item["width"].int32();
    height = item["height"].int32();
    tbr = read_float(item["tbr"]);
    abr = item["abr"].int32();
    vbr = item["vbr"].int32();
    asr = item["asr"].int32();
    fps = read_float(item["fps"]);
    if (const JsonView options = item["downloader_options"]; options.exists()) {
        downloader_options = options.text();
    }
    player_url = item["player_url"].text();
    url = item["url"].text();
    manifest_url = item["manifest_url"].text();
    if (const JsonView headers = item["http_headers"]; headers.exists()) {
        http_headers = headers.text();
    }
    format_note = item["format_note"].text();
    has_drm = item["has_drm"].boolean();
    language_preference = item["language_preference"].int32();
    aspect_ratio = read_float(item["aspect_ratio"]);
    quality = read_float(item["quality"]);
    audio_ext = item["audio_ext"].text();
    source_preference = item["source_preference"].int32();
    resolution = item["resolution"].text();
    dynamic_range = item["dynamic_range"].text();
    video_ext = item["video_ext"].text();
    container = item["container"].text();
    preference = item["preference"].text();
    audio_channels = item["audio_channels"].int32();
    language = item["language"].text();
    columns = item["columns"].int32();
    rows = item["rows"].int32();
    lang = item["lang"].text();
    subtitle = item["subtitle"].text();
    fragment_base_url = item["fragment_base_url"].text();
    if (const JsonView list = item["fragments"]; list.exists()) {
        fragments.reserve(list.array().size());
        for (const JsonView element : list.array()) {
            fragments.push_back({element["duration"].number(), element["path"].text(), element["url"].text()});
        }
    }
    if (const JsonView list = item["subformats"]; list.exists()) {
        subformats.reserve(list.array().size());
        for (const JsonView element : list.array()) {
            subformats.emplace_back().json_read(element);
        }
    }
    return !format_id.empty();
}

bool Tydl_stream_spec::calc_missing_bitrate(double duration) {
    if (!(duration > 0)) {
        return false;
    }
    const double per_kbit = duration * 125;
    if (have_audio_and_video()) {
        if (vbr > 0 || abr <= 0 || filesize <= 0) {
            return false;
        }
        const auto audio_bytes_per_second = static_cast<std::int64_t>(abr) * 125;
        vbr = ydl::truncate_to_int32(
            (static_cast<double>(filesize) - static_cast<double>(audio_bytes_per_second) * duration) / per_kbit);
        return true;
    }
    if (have_video() && vbr <= 0) {
        vbr = ydl::truncate_to_int32(static_cast<double>(filesize) / per_kbit);
        return true;
    }
    if (have_audio() && abr <= 0) {
        abr = ydl::truncate_to_int32(static_cast<double>(filesize) / per_kbit);
        return true;
    }
    return false;
}

bool Tydl_stream_spec::have_audio() const noexcept {
    if (acodec == "none") {
        return false;
    }
    const bool audio = !acodec.empty() || abr > 0 || asr > 0 || contains(_format, "audio");
    return audio && !(acodec == "?" && have_video());
}

bool Tydl_stream_spec::have_video() const noexcept {
    if (vcodec == "none") {
        return false;
    }
    return !vcodec.empty() || height > 0 || width > 0;
}

bool Tydl_stream_spec::is_dash() const noexcept {
    return contains(protocol, "dash") || (vcodec.empty() && acodec.empty() && contains(format_id, "mpd-"));
}

std::string Tydl_stream_spec::get_language() const {
    const std::string_view own = trim(lang);
    return std::string(own.empty() ? trim(language) : own);
}

std::string Tydl_stream_spec::build_name_suffix(bool part) const {
    return part && !have_audio_and_video() ? ".f" + format_id + ".part" : std::string();
}

void Tydl_stream_spec::json_write(JsonObject& so) const {
    so["downloader_options"] = downloader_options;
    so["format"] = _format;
    so["tbr"] = float_to_json(tbr);
    so["asr"] = asr;
    so["ext"] = ext;
    so["filesize"] = filesize;
    so["filesize_approx"] = filesize_approx;
    so["vcodec"] = vcodec;
    so["player_url"] = player_url;
    so["protocol"] = protocol;
    so["width"] = width;
    so["height"] = height;
    so["format"] = short_description;
    so["url"] = url;
    so["manifest_url"] = manifest_url;
    so["http_headers"] = http_headers;
    so["abr"] = abr;
    so["fps"] = float_to_json(fps);
    so["format_id"] = format_id;
    so["acodec"] = acodec;
    so["format_note"] = format_note;
    so["lang"] = lang;
    so["subtitle"] = subtitle;
    so["fragment_base_url"] = fragment_base_url;
    JsonArray pieces;
    pieces.reserve(fragments.size());
    for (const Tydl_fragment& fragment : fragments) {
        pieces.emplace_back(JsonObject{{"duration", fragment.duration}, {"path", fragment.path}});
    }
    so["fragments"] = std::move(pieces);
}

std::vector<std::string> Tydl_stream_spec::all_infos(int pad) const {
    const std::string p = padding(pad + 4);
    return {p + "format_id  : " + format_id,
            p + "format     : " + _format,
            p + "ext        : " + ext,
            p + "acodec     : " + acodec,
            p + "vcodec     : " + vcodec,
            p + "protocol   : " + protocol,
            p + fmt::format("filesize   : {}", filesize),
            p + fmt::format("filesize_approx   : {}", filesize_approx),
            p + fmt::format("resolution : {}x{}", width, height),
            p + fmt::format("tbr        : {}", tbr),
            p + fmt::format("abr        : {}", abr),
            p + fmt::format("vbr        : {}", vbr),
            p + fmt::format("asr        : {}", asr),
            p + fmt::format("fps        : {}", fps),
            p + "short      : " + short_description,
            p + "options    : " + downloader_options,
            p + "player url : " + player_url,
            p + "url        : " + url,
            p + "manifest_url        : " + manifest_url,
            p + "http hdrs  : " + http_headers,
            p + "notes      : " + format_note,
            p + "lang       : " + lang,
            p + "subtitle   : " + subtitle,
            p + "frag base  : " + fragment_base_url,
            p + fmt::format("nb frags   : {}", fragments.size()),
            " "};
}

// ---- The media or playlist ----

void Tydl_meta_information::json_read(JsonView so) {
    _type = so["_type"].text();
    format_description = so["format"].text();
    license = so["license"].text();
    channel_url = so["channel_url"].text();
    channel_id = so["channel_id"].text();
    series = so["series"].text();
    display_id = so["display_id"].text();
    playlist_index = so["playlist_index"].int32();
    duration = so["duration"].number();
    track = so["track"].text();
    preset_format_id = so["format_id"].text();
    is_live = so["is_live"].boolean();
    acodec = so["acodec"].text();
    title = so["title"].text();
    view_count = so["view_count"].integer();
    age_limit = so["age_limit"].int32();
    uploader = so["uploader"].text();
    uploader_url = so["uploader_url"].text();
    release_year = so["release_year"].int32();
    width = so["width"].int32();
    height = so["height"].int32();
    description = so["description"].text();
    extractor_key = so["extractor_key"].text();
    upload_date = so["upload_date"].text();
    average_rating = read_float(so["average_rating"]);
    start_time = so["start_time"].int32();
    webpage_url = so["webpage_url"].text();
    alt_title = so["alt_title"].text();
    playlist = so["playlist"].text();
    vbr = so["vbr"].int32();
    like_count = so["like_count"].integer();
    extractor = so["extractor"].text();
    fulltitle = so["fulltitle"].text();
    uploader_id = so["uploader_id"].text();
    ext = so["ext"].text();
    annotations = so["annotations"].text();
    resolution = so["resolution"].text();
    id = so["id"].text();
    // The engine numbers the media that it finds in a page's HTML, " (1)" and "-1" for the only one too: alone, the
    // media is the page, and the number would read as that of a second file of the same name.
    if (extractor_key == "HTML5MediaEmbed" && _type != "playlist" && playlist_index == 0 && id.ends_with("-1") &&
        title.ends_with(" (1)")) {
        // The full title carries the same number, and the information form shows that one.
        if (fulltitle == title) {
            fulltitle.resize(fulltitle.size() - 4);
        }
        title.resize(title.size() - 4);
    }
    fps = so["fps"].int32();
    album = so["album"].text();
    release_date = so["release_date"].text();
    creator = so["creator"].text();
    artist = so["artist"].text();
    thumbnail = so["thumbnail"].text();
    vcodec = so["vcodec"].text();
    webpage_url_basename = so["webpage_url_basename"].text();
    dislike_count = so["dislike_count"].integer();
    episode_number = so["episode_number"].int32();
    abr = so["abr"].int32();
    season_number = so["season_number"].int32();
    end_time = so["end_time"].int32();
    audio_channels = so["audio_channels"].int32();
    language = so["language"].text();
    comment_count = so["comment_count"].int32();
    playable_in_embed = so["playable_in_embed"].boolean();
    creation_timestamp = so["creation_timestamp"].integer();

    read_subtitles(so["subtitles"], subtitles);
    read_subtitles(so["automatic_captions"], automatic_captions);
    if (_type == "playlisthack") {
        apply_playlist_hack(webpage_url);
    }
    std::vector<Tydl_thumbnail_download> pictures = read_thumbnails(so["thumbnails"]);
    thumbnails.insert(thumbnails.end(), pictures.begin(), pictures.end());
    for (std::string& category : so["categories"].texts()) {
        categories.push_back(std::move(category));
    }
    if (so["tags"].is_array()) {
        tags = so["tags"].texts();
    }
    _format_sort_fields = so["_format_sort_fields"].texts();
    if (const JsonView list = so["chapters"]; list.is_array()) {
        for (const JsonView element : list.array()) {
            chapters.push_back({element["start_time"].number(), element["end_time"].number(), element["title"].text()});
        }
    }

    if (const JsonView list = so["entries"]; list.is_array()) {
        entries.reserve(entries.size() + list.array().size());
        for (const JsonView element : list.array()) {
            std::vector<Tydl_playlist_entry> leaves = Tydl_playlist_entry::json_read(element, {});
            entries.insert(entries.end(), std::make_move_iterator(leaves.begin()),
                           std::make_move_iterator(leaves.end()));
        }
        for (std::size_t i = 0; i < entries.size(); ++i) {
            entries[i].index = static_cast<std::int32_t>(i);
        }
        const JsonView first = list[0];
        if (entries.size() == 1 && !first["formats"].is_null()) {
            json_read_formats(first["formats"]);
            if (preset_format_id.empty()) {
                preset_format_id = first["format_id"].text();
            }
        }
        if (!entries.empty() && id.empty()) {
            id = entries.front().id + "#nb" + std::to_string(entries.size());
        }
    } else {
        entries.clear();
    }
    if (const JsonView list = so["formats"]; !list.is_null()) {
        json_read_formats(list);
    } else if (entries.empty() && !so["url"].text().empty()) {
        // A file served without a media type: the engine resolves its one format at the top level and lists none.
        const JsonValue single = JsonArray{so.copy()};
        json_read_formats(JsonView(single));
    }
}

void Tydl_meta_information::json_read_formats(JsonView list) {
    streams.clear();
    streams.reserve(list.array().size());
    bool any_audio = false;
    bool any_video = false;
    for (const JsonView element : list.array()) {
        Tydl_stream_spec stream;
        if (!stream.json_read(element)) {
            continue;
        }
        any_audio = any_audio || stream.have_audio();
        any_video = any_video || stream.have_video();
        stream.calc_missing_bitrate(duration);
        streams.push_back(std::move(stream));
    }
    if (any_audio || !any_video) {
        return;
    }
    // A silent video: its streams don't name the missing audio. Streams without video keep an explicit "none",
    // so that storyboards do not become audio streams.
    for (Tydl_stream_spec& stream : streams) {
        if (stream.have_video()) {
            stream.acodec = "?";
            if (stream.vcodec.empty()) {
                stream.vcodec = "?";
            }
        } else if (stream.acodec != "none") {
            stream.acodec = "?";
        }
    }
}

void Tydl_meta_information::json_write_automatic_captions(JsonObject& so) const {
    if (JsonValue* member = so.if_contains("automatic_captions")) {
        *member = subtitles_object(automatic_captions);
    }
}

bool Tydl_meta_information::maybe_obsolete() const {
    return maybe_obsolete_at(ydl::unix_now());
}

bool Tydl_meta_information::maybe_obsolete_at(std::int64_t unix_now) const {
    static const Regex expire(R"(expire=(\d{1,12}))", {RegexOption::dot_all, RegexOption::not_empty});
    for (const Tydl_stream_spec& stream : streams) {
        if (const auto found = expire.search(stream.url)) {
            if (const auto when = parse_integer(found->group(1)); when && *when <= unix_now) {
                return true;
            }
        }
    }
    if (creation_timestamp <= 0) {
        return true;
    }
    const std::int64_t age = unix_now - creation_timestamp;
    return is_live ? age >= 3600 : age >= 172800;
}

bool Tydl_meta_information::stream_spec(std::string_view aId, Tydl_stream_spec& aStream) const {
    for (const Tydl_stream_spec& stream : streams) {
        if (stream.format_id == aId) {
            aStream = stream;
            return true;
        }
    }
    return false;
}

std::int32_t Tydl_meta_information::delete_playlist_duplicates() {
    if (entries.size() < 2) {
        return 0;
    }
    // Feeds give their entries no id: the address tells those apart.
    std::unordered_set<std::string> seen;
    const auto before = entries.size();
    std::erase_if(entries, [&seen](const Tydl_playlist_entry& entry) {
        return !seen.insert((entry.id.empty() ? "u:" + entry.url : "i:" + entry.id)).second;
    });
    // The engine numbers the media of one page "<page title> (n)"; a single one left needs no number.
    if (entries.size() == 1 && entries.size() < before) {
        std::string& only = entries.front().title;
        const std::string_view number = std::string_view(only).substr(std::min(only.size(), title.size()));
        if (!title.empty() && only.starts_with(title) && number.size() > 3 && number.starts_with(" (") &&
            number.ends_with(')') &&
            std::all_of(number.begin() + 2, number.end() - 1, [](char c) { return c >= '0' && c <= '9'; })) {
            only = title;
        }
    }
    return static_cast<std::int32_t>(before - entries.size());
}

bool Tydl_meta_information::parse_json(std::string_view file) {
    clear();
    const std::optional<std::string> text = read_file(file);
    if (!text) {
        return false;
    }
    const std::optional<JsonValue> document = zorv::parse_json(*text);
    if (!document) {
        return false;
    }
    json_read(*document);
    return !_type.empty() && !id.empty();
}

void Tydl_meta_information::json_write(JsonObject& so) const {
    so["creation_timestamp"] = creation_timestamp;
    so["_type"] = _type;
    so["uploader"] = uploader;
    so["format"] = format_description;
    so["license"] = license;
    so["channel_url"] = channel_url;
    so["channel_id"] = channel_id;
    so["series"] = series;
    so["display_id"] = display_id;
    so["playlist_index"] = playlist_index;
    so["duration"] = duration;
    so["track"] = track;
    so["format_id"] = preset_format_id;
    so["is_live"] = is_live;
    so["acodec"] = acodec;
    so["title"] = title;
    so["view_count"] = view_count;
    so["age_limit"] = age_limit;
    if (!subtitles.empty()) {
        so["subtitles"] = subtitles_object(subtitles);
    }
    if (!automatic_captions.empty()) {
        so["automatic_captions"] = subtitles_object(automatic_captions);
    }
    so["uploader"] = uploader;
    so["release_year"] = release_year;
    so["width"] = width;
    so["description"] = description;
    so["extractor_key"] = extractor_key;
    so["upload_date"] = upload_date;
    so["average_rating"] = float_to_json(average_rating);
    so["start_time"] = start_time;
    so["webpage_url"] = webpage_url;
    so["alt_title"] = alt_title;
    so["playlist"] = playlist;
    so["vbr"] = vbr;
    so["like_count"] = like_count;
    so["extractor"] = extractor;
    so["fulltitle"] = fulltitle;
    so["uploader_id"] = uploader_id;
    so["ext"] = ext;
    if (!thumbnails.empty()) {
        JsonArray pictures;
        for (const Tydl_thumbnail_download& picture : thumbnails) {
            pictures.emplace_back(
                JsonObject{{"id", picture.id}, {"url", picture.url}, {"local_filepath", picture.local_filepath}});
        }
        so["thumbnails"] = std::move(pictures);
    }
    so["annotations"] = annotations;
    so["resolution"] = resolution;
    so["id"] = id;
    so["categories"] = to_json_array(categories);
    if (!chapters.empty()) {
        JsonArray list;
        for (const Tydl_chapter& chapter : chapters) {
            list.emplace_back(JsonObject{
                {"start_time", chapter.start_time}, {"end_time", chapter.end_time}, {"title", chapter.title}});
        }
        so["chapters"] = std::move(list);
    }
    so["fps"] = fps;
    so["album"] = album;
    so["release_date"] = release_date;
    so["creator"] = creator;
    so["artist"] = artist;
    so["thumbnail"] = thumbnail;
    so["vcodec"] = vcodec;
    so["webpage_url_basename"] = webpage_url_basename;
    so["dislike_count"] = dislike_count;
    so["height"] = height;
    so["episode_number"] = episode_number;
    so["abr"] = abr;
    so["tags"] = to_json_array(tags);
    so["uploader_url"] = uploader_url;
    so["season_number"] = season_number;
    so["end_time"] = end_time;
    if (!entries.empty()) {
        JsonArray list;
        for (const Tydl_playlist_entry& entry : entries) {
            list.emplace_back(JsonObject{{"url", entry.url},
                                         {"id", entry.id},
                                         {"ie_key", entry.ie_key},
                                         {"is_live", entry.is_live},
                                         {"title", entry.title},
                                         {"_type", entry._type},
                                         {"ext", entry.ext}});
        }
        so["entries"] = std::move(list);
    }
    if (!streams.empty()) {
        JsonArray list;
        list.reserve(streams.size());
        for (const Tydl_stream_spec& stream : streams) {
            JsonObject object;
            stream.json_write(object);
            list.emplace_back(std::move(object));
        }
        so["formats"] = std::move(list);
    }
}

std::vector<std::string> Tydl_meta_information::all_infos(int pad) const {
    const std::string p = padding(pad);
    std::vector<std::string> lines;
    const auto text = [&](std::string_view name, const std::string& value) {
        if (!value.empty()) {
            lines.push_back(fmt::format("{}{}: {}", p, name, value));
        }
    };
    const auto number = [&](std::string_view name, auto value) {
        lines.push_back(fmt::format("{}{}: {}", p, name, value));
    };
    text("type", _type);
    text("format", format_description);
    text("license", license);
    text("channel_url", channel_url);
    text("channel_id ", channel_id);
    text("series", series);
    text("display_id", display_id);
    if (playlist_index != 0) {
        number("playlist_index", playlist_index);
    }
    if (duration > 0) {
        number("duration", duration);
    }
    text("track", track);
    text("format_id", preset_format_id);
    lines.push_back(fmt::format("{}is_live: {}", p, bool_text(is_live)));
    text("acodec", acodec);
    text("title", title);
    number("view_count", view_count);
    if (age_limit > 0) {
        number("age_limit", age_limit);
    }
    text("uploader", uploader);
    text("uploader_url", uploader_url);
    number("release_year", release_year);
    lines.push_back(fmt::format("{}video resolution: {}x{}", p, width, height));
    number("width", width);
    number("height", height);
    text("description", description);
    text("extractor_key", extractor_key);
    text("upload_date", upload_date);
    number("average_rating", average_rating);
    number("start_time", start_time);
    text("webpage_url", webpage_url);
    text("alt_title", alt_title);
    text("playlist", playlist);
    number("vbr", vbr);
    number("like_count", like_count);
    text("extractor", extractor);
    text("fulltitle", fulltitle);
    text("uploader_id", uploader_id);
    text("ext", ext);
    text("annotations", annotations);
    text("resolution", resolution);
    text("id", id);
    number("fps", fps);
    text("album", album);
    text("release_date", release_date);
    text("creator", creator);
    text("artist", artist);
    text("thumbnail", thumbnail);
    text("vcodec", vcodec);
    text("webpage_url_basename", webpage_url_basename);
    number("dislike_count", dislike_count);
    number("episode_number", episode_number);
    number("abr", abr);
    number("season_number", season_number);
    number("end_time", end_time);

    const auto section = [&](std::string_view heading, const auto& items) {
        if (items.empty()) {
            return;
        }
        lines.push_back(fmt::format("{}{} ({})", p, heading, items.size()));
        for (const auto& item : items) {
            for (std::string& line : item.all_infos(4)) {
                lines.push_back(std::move(line));
            }
        }
    };
    const auto words = [&](std::string_view heading, const std::vector<std::string>& items) {
        if (items.empty()) {
            return;
        }
        lines.push_back(fmt::format("{}{} ({})", p, heading, items.size()));
        for (const std::string& item : items) {
            lines.push_back("    " + item);
        }
    };
    words("Tags", tags);
    words("Categories", categories);
    section("normal Subtitles", subtitles);
    section("automatic Subtitles", automatic_captions);
    section("Thumbnails", thumbnails);
    section("Playlist", entries);
    section("formats", streams);
    section("chapters", chapters);
    return lines;
}

bool is_playlist_url_with_video(std::string_view url) {
    const bool names_playlist = contains(url, "/playlist") || contains(url, "?list=") || contains(url, "&list=");
    return names_playlist && (contains(url, "&v=") || contains(url, "?v="));
}

}  // namespace zorv
