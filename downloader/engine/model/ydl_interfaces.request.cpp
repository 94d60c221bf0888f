#include "downloader/engine/model/ydl_interfaces.request.hpp"

#include <unistd.h>

#include <algorithm>

#include "core/base/strings.hpp"
#include "core/crypto/hash.files.hpp"
#include "core/path/path.utils.attributes.hpp"
#include "core/path/path.utils.file_names.hpp"
#include "core/path/path.utils.information.hpp"
#include "core/path/path.utils.known_folders.hpp"
#include "core/path/path.utils.texts.hpp"
#include "downloader/engine/model/ydl_interfaces.media_info.hpp"
#include "downloader/engine/model/ydl_interfaces.values.hpp"

namespace zorv {

namespace {

std::optional<std::uint64_t> size_of_file(const std::string& path) {
    if (path.empty() || !file_exists(path, true)) {
        return std::nullopt;
    }
    return try_get_file_size(path);
}

// The extension after the last "." of the file name, without the dot.
std::string_view extension_of(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
        return {};
    }
    return path.substr(dot + 1);
}

std::string with_extension(std::string_view path, std::string_view extension) {
    const std::string_view old = extension_of(path);
    const std::string_view stem =
        old.empty() && !path.ends_with('.') ? path : path.substr(0, path.size() - old.size() - 1);
    return std::string(stem) + "." + std::string(extension);
}

eydl_stream_state state_for(std::int64_t done, std::int64_t expected) {
    return done < expected ? eydl_stream_state::yss_downloading : eydl_stream_state::yss_downloaded;
}

}  // namespace

std::string_view origin_to_text(erequest_origin origin) noexcept {
    switch (origin) {
        case erequest_origin::request_origin_user:
            return "user";
        case erequest_origin::request_origin_radar:
            return "radar";
        case erequest_origin::request_origin_clipboard:
            return "clipboard";
        default:
            return {};
    }
}

std::string expand_final_path(std::string_view path) {
    const std::string folder = extract_dir(path);
    if (folder.empty() || directory_exists(folder, true)) {
        return std::string(path);
    }
    const std::string expanded = expand_path_variables(folder);
    return path_combine(expanded, extract_filename(path));
}

// ---- The request ----

void TFullRequest::init(std::string_view aUrl, const std::vector<std::pair<std::string, std::string>>& header_pairs,
                        std::int32_t aPlaylist_index) {
    *this = TFullRequest();
    url = aUrl;
    for (const auto& [name, value] : header_pairs) {
        headers.append(name).append(":").append(value).append("\r\n");
    }
    playlist_index = aPlaylist_index;
}

std::string TFullRequest::build_url_hash() const {
    if (url.empty()) {
        return {};
    }
    std::string key = url + headers;
    if (playlist_index > 0) {
        key += "_pli" + std::to_string(playlist_index);
    }
    key += credential.build_auth_hash();
    return sha1_utf8_hex(key);
}

bool TFullRequest::have_headers(std::vector<std::string>& list) const {
    list = split_copy(headers, "\r\n", EmptyPieces::drop);
    return !list.empty();
}

bool TFullRequest::have_cookie_in_headers() const {
    const std::vector<std::string_view> lines = split(headers, "\r\n", EmptyPieces::drop);
    return std::any_of(lines.begin(), lines.end(), [](std::string_view line) { return line.starts_with("Cookie:"); });
}

// ---- One stream ----

void TStreamState::init(std::string_view file_path, const Tydl_stream_spec& stream_spec) {
    *this = TStreamState();
    stream_id = stream_spec.format_id;
    short_description = stream_spec._format;
    ext = stream_spec.ext;
    local_basepath = file_path;
    expected_size = stream_spec.filesize != 0 ? stream_spec.filesize : stream_spec.filesize_approx;
    have_video = stream_spec.have_video();
    have_audio = stream_spec.have_audio();
}

bool TStreamState::download_file_exist(std::string& fq_path) const {
    const std::string with_id = local_basepath + ".f" + stream_id + "." + ext;
    const std::string plain = local_basepath + "." + ext;
    for (const std::string& candidate : {with_id + ".part", plain + ".part", with_id, plain}) {
        if (file_exists(candidate, true)) {
            fq_path = candidate;
            return true;
        }
    }
    return false;
}

void TStreamState::json_write(JsonObject& object) const {
    object["stream_id"] = stream_id;
    object["short_description"] = short_description;
    object["extension"] = ext;
    object["state"] = enum_name(state);
    object["local_basepath"] = local_basepath;
    object["downloaded_size"] = downloaded_size;
    object["expected_size"] = expected_size;
    object["remaining_sec"] = remaining_sec;
    object["have_video"] = have_video;
    object["have_audio"] = have_audio;
}

void TStreamState::json_read(JsonView object) {
    stream_id = object["stream_id"].text();
    short_description = object["short_description"].text();
    ext = object["extension"].text();
    state = enum_from_name<eydl_stream_state>(object["state"].text()).value_or(eydl_stream_state::yss_unavailable);
    local_basepath = object["local_basepath"].text();
    expected_size = object["expected_size"].integer();
    remaining_sec =
        static_cast<std::uint32_t>(std::clamp<std::int64_t>(object["remaining_sec"].integer(), 0, UINT32_MAX));
    have_video = object["have_video"].boolean();
    have_audio = object["have_audio"].boolean();
}

std::vector<std::string> container_extensions(etarget_container container) {
    switch (container) {
        case etarget_container::tgc_remux:
            return {"mkv", "webm", "mp4", "mov"};
        case etarget_container::tgc_mp4:
            return {"mp4"};
        case etarget_container::tgc_mov:
            return {"mov"};
        case etarget_container::tgc_mp3:
            return {"mp3"};
        default:
            return {"mkv", "webm"};
    }
}

// ---- The job ----

void TProgressBloc::init(bool full) {
    if (full) {
        *this = TProgressBloc();
        creatorPID = static_cast<std::int32_t>(getpid());
        conversion.setDefaults();
        return;
    }
    audio_type.clear();
    video_type.clear();
    start_time = now_local();
    timestamp = 0;
    live_stream = false;
    init_progress();
    workfile_path.clear();
    streams.clear();
    live_iteration = 0;
}

void TProgressBloc::json_write(JsonObject& object) const {
    object["user_url"] = request.url;
    object["request_headers"] = request.headers;
    object["extra_params"] = to_json_array(extra_params);
    object["origin"] = enum_name(request.origin);
    request.credential.json_write(object);
    object["playlist_index"] = request.playlist_index;
    if (!request.stream_identity.empty()) {
        object["stream_identity"] = request.stream_identity;
    }
    object["final_name"] = final_name;
    object["audio_type"] = audio_type;
    object["video_type"] = video_type;
    object["user_format"] = user_format;
    object["workfile_path"] = workfile_path;
    object["final_fqpath"] = final_fqpath;
    object["final_folder"] = final_folder;
    object["thumbnail_fqpath"] = thumbnail_fqpath;
    object["start_time"] = start_time;
    object["timestamp"] = timestamp;
    object["found_time"] = found_time;
    object["live_stream"] = live_stream;
    object["user_wanted"] = user_wanted;
    if (wanted_at != 0) {
        object["wanted_at"] = wanted_at;
    }
    if (entries_wanted_at != 0) {
        object["entries_wanted_at"] = entries_wanted_at;
    }
    ydl_progress.json_write(object);
    object["subtitles_wanted"] = subtitles_wanted;
    object["creatorPID"] = creatorPID;
    object["live_iteration"] = live_iteration;
    conversion.json_write(object);
    JsonArray list;
    for (const TStreamState& stream : streams) {
        JsonObject item;
        stream.json_write(item);
        list.emplace_back(std::move(item));
    }
    object["streams"] = std::move(list);
}

void TProgressBloc::json_read(JsonView object, bool load_all) {
    request.url = object["user_url"].text();
    request.headers = object["request_headers"].text();
    extra_params = object["extra_params"].texts();
    request.playlist_index = object["playlist_index"].int32();
    request.stream_identity = object["stream_identity"].text();
    if (const std::string origin = object["origin"].text(); !origin.empty()) {
        request.origin = enum_from_name<erequest_origin>(origin).value_or(erequest_origin::request_origin_user);
    } else {
        request.origin = object["from_radar"].boolean() ? erequest_origin::request_origin_radar
                                                        : erequest_origin::request_origin_user;
    }
    request.credential.json_read(object);
    final_name = object["final_name"].text();
    workfile_path = object["workfile_path"].text();
    final_fqpath = object["final_fqpath"].text();
    final_folder = object["final_folder"].text();
    thumbnail_fqpath = object["thumbnail_fqpath"].text();
    start_time = object["start_time"].number();
    timestamp = object["timestamp"].number();
    found_time = object["found_time"].integer(found_time);
    live_stream = object["live_stream"].boolean();
    user_wanted = object["user_wanted"].boolean();
    wanted_at = object["wanted_at"].integer(0);
    entries_wanted_at = object["entries_wanted_at"].integer(0);
    audio_type = object["audio_type"].text();
    video_type = object["video_type"].text();
    user_format = object["user_format"].text();
    subtitles_wanted = object["subtitles_wanted"].text();
    creatorPID = object["creatorPID"].int32();
    live_iteration = object["live_iteration"].int32();
    conversion.json_read(object);
    if (load_all) {
        ydl_progress.json_read(object);
    } else {
        init_progress();
    }
    streams.clear();
    for (const JsonView item : object["streams"].array()) {
        streams.emplace_back().json_read(item);
    }
    if (!load_all) {
        ydl_progress.status = have_final_file() ? "finished" : "";
    }
}

bool TProgressBloc::compute_global_progress() {
    const TYdlProgressParser& line = ydl_progress;
    if (!line.is_valid || !line.is_download || !line.have_downloaded_bytes ||
        !(line.have_total_bytes || line.have_total_bytes_estimate)) {
        return false;
    }
    const double expected = line.have_total_bytes_estimate ? line.total_bytes_estimate : line.total_bytes;
    const std::int64_t expected_bytes = ydl::truncate_to_int64(expected);
    const auto take_line = [&](TStreamState& stream) {
        stream.downloaded_size = line.downloaded_bytes;
        stream.expected_size = expected_bytes;
        stream.state = state_for(stream.downloaded_size, stream.expected_size);
    };
    if (streams.empty()) {
        ydl_progress.stream_index = -1;
        global_progress = static_cast<double>(line.downloaded_bytes);
        global_total = expected;
        return true;
    }
    if (streams.size() == 1) {
        ydl_progress.stream_index = 0;
        take_line(streams.front());
        global_progress = static_cast<double>(line.downloaded_bytes);
        global_total = expected;
        return true;
    }
    ydl_progress.stream_index = -1;
    std::int64_t done = 0;
    std::int64_t total = 0;
    bool found = false;
    for (std::size_t i = 0; i < streams.size(); ++i) {
        TStreamState& stream = streams[i];
        // The engine names a stream's file "stem.fID.ext": the bare id would also match digits of the stem.
        if (contains(line.filename, ".f" + stream.stream_id + ".")) {
            ydl_progress.stream_index = static_cast<std::int32_t>(i);
            take_line(stream);
            done += stream.downloaded_size;
            total += stream.expected_size;
            found = true;
        } else if (!found) {
            done += stream.expected_size;
            total += stream.expected_size;
        } else {
            total += stream.expected_size > 0 ? stream.expected_size : total / 10;
            if (stream.downloaded_size > 0) {
                done += stream.downloaded_size;
            } else {
                stream.state = eydl_stream_state::yss_unavailable;
            }
        }
    }
    global_progress = static_cast<double>(done);
    global_total = static_cast<double>(std::max(total, done));
    return found;
}

float TProgressBloc::progress_percent() const noexcept {
    if (global_progress <= 0 || global_total <= 0) {
        return 0;
    }
    if (global_progress >= global_total) {
        return 100;
    }
    return std::clamp(ydl::to_float(global_progress * 100 / global_total), 0.0F, 100.0F);
}

bool TProgressBloc::have_final_file() {
    if (const auto size = size_of_file(expand_final_path(final_fqpath))) {
        return *size > 100;
    }
    const etarget_container target = conversion.target_container;
    if (target != etarget_container::tgc_remux && target != etarget_container::tgc_mkv) {
        return false;
    }
    if (final_fqpath.empty() || directory_exists(expand_final_path(final_fqpath), true)) {
        return false;
    }
    for (const std::string& extension : container_extensions(target)) {
        const std::string candidate = expand_final_path(with_extension(final_fqpath, extension));
        if (const auto size = size_of_file(candidate)) {
            final_fqpath = candidate;
            return *size > 100;
        }
    }
    return false;
}

std::int64_t TProgressBloc::final_file_size() const {
    return static_cast<std::int64_t>(size_of_file(expand_final_path(final_fqpath)).value_or(0));
}

bool TProgressBloc::obtain_temp(std::string& temp_file, bool& changed) {
    changed = false;
    if (size_of_file(workfile_path)) {
        temp_file = workfile_path;
        return true;
    }
    const std::string extension = ascii_lower(extension_of(workfile_path));
    std::vector<std::string_view> replacements;
    if (extension == "mkv" || extension == "m4a") {
        replacements = {"webm", "mp4"};
    } else if (extension == "webm") {
        replacements = {"mkv", "mp4"};
    } else if (extension == "mp4") {
        if (conversion.target_container == etarget_container::tgc_mp3) {
            replacements.push_back("m4a");
        }
        replacements.insert(replacements.end(), {"mkv", "webm"});
    }
    for (const std::string_view replacement : replacements) {
        const std::string candidate = with_extension(workfile_path, replacement);
        if (size_of_file(candidate)) {
            temp_file = candidate;
            workfile_path = candidate;
            changed = true;
            return true;
        }
    }
    if (!workfile_path.empty() && size_of_file(workfile_path + ".part")) {
        temp_file = workfile_path + ".part";
        return true;
    }
    return false;
}

std::vector<std::string> TProgressBloc::list_temp_file(bool include_workfile) const {
    std::vector<std::string> result;
    for (const TStreamState& stream : streams) {
        if (std::string path; stream.download_file_exist(path)) {
            result.push_back(std::move(path));
        }
    }
    if (include_workfile && size_of_file(workfile_path)) {
        result.push_back(workfile_path);
    }
    return result;
}

std::string TProgressBloc::getConversionFormat() const {
    switch (conversion.target_container) {
        case etarget_container::tgc_mp4:
            return "mp4";
        case etarget_container::tgc_mov:
            return "mov";
        case etarget_container::tgc_mp3:
            return "mp3";
        case etarget_container::tgc_remux: {
            const std::string_view extension = extension_of(final_fqpath);
            if (extension == "mkv" || extension == "unknown_video") {
                return "matroska";
            }
            // FFmpeg knows no format "m4a": its muxer for that extension is "ipod".
            return extension == "m4a" ? "ipod" : std::string(extension);
        }
        default:
            return "matroska";
    }
}

std::string TProgressBloc::build_final_filename(std::size_t max_length) const {
    const std::string name = text_to_file_name(trim(final_name, " ."), max_length, true);
    return name.empty() ? "download" : name;
}

void TProgressBloc::SetCompleted(bool success) {
    if (success) {
        ydl_progress.status = "finished";
    } else if (ydl_progress.status.empty()) {
        ydl_progress.status = "error";
    }
    timestamp = now_local();
}

bool TProgressBloc::has_extra_param(std::string_view text) const {
    return std::find(extra_params.begin(), extra_params.end(), text) != extra_params.end();
}

}  // namespace zorv
