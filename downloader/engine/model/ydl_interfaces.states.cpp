#include "downloader/engine/model/ydl_interfaces.states.hpp"

#include <fmt/format.h>

#include <array>

#include "core/base/strings.hpp"
#include "core/base/unicode.hpp"
#include "downloader/engine/model/ydl_interfaces.values.hpp"

namespace zorv {

namespace {

constexpr std::array<std::string_view, 20> state_texts{"ready",
                                                       "engine error",
                                                       "access error",
                                                       "info failed",
                                                       "info none",
                                                       "info queue",
                                                       "info fetch",
                                                       "info avail",
                                                       "download queue",
                                                       "downloading",
                                                       "download stopped",
                                                       "download failed",
                                                       "download success",
                                                       "postprocess queue",
                                                       "postprocessing",
                                                       "postprocess stopped",
                                                       "postprocess failed",
                                                       "postprocess success",
                                                       "finishing",
                                                       "done"};

struct LevelMarks {
    std::string_view prefix;
    std::string_view tag;
};

// By `elog_level`; the first row serves any other value too.
constexpr std::array<LevelMarks, 9> level_marks{{
    {"-------: ", "[-----]   "},
    {"TRACE  : ", "[TRACE]   "},
    {"DEBUG  : ", "[DEBUG]   "},
    {"VERBOSE: ", "[VERBOSE] "},
    {"INFO   : ", "[INFO]    "},
    {"WARNING: ", "[WARNING] "},
    {"ERROR  : ", "[ERROR]   "},
    {"FATAL  : ", "[FATAL]   "},
    {"PANIC  : ", "[PANIC]   "},
}};

const LevelMarks& marks_of(elog_level level) noexcept {
    const auto i = static_cast<std::size_t>(level);
    return i < level_marks.size() ? level_marks[i] : level_marks[0];
}

bool in(eydl_state state, std::initializer_list<eydl_state> members) noexcept {
    return std::find(members.begin(), members.end(), state) != members.end();
}

// A part is a value when it is not "NA" and converts completely.
template <class Number>
bool read_part(std::string_view part, Number& value) {
    if (part == "NA") {
        value = 0;
        return false;
    }
    if constexpr (std::is_integral_v<Number>) {
        const auto parsed = parse_integer<Number>(part);
        value = parsed.value_or(0);
        return parsed.has_value();
    } else {
        const auto parsed = parse_double(part);
        value = static_cast<Number>(parsed ? (std::is_same_v<Number, float> ? ydl::to_float(*parsed) : *parsed) : 0);
        return parsed.has_value();
    }
}

int compare_nocase(std::string_view a, std::string_view b) noexcept {
    const LessNocase less;
    return less(a, b) ? -1 : less(b, a) ? 1 : 0;
}

}  // namespace

std::string state_to_text(eydl_state state) {
    const auto i = static_cast<std::size_t>(state);
    return i < state_texts.size() ? std::string(state_texts[i]) : fmt::format("unknown ydl state ({})", i);
}

bool is_error_state(eydl_state state) noexcept {
    using enum eydl_state;
    return in(state, {yst_engine_error, yst_access_error, yst_info_failed, yst_info_none, yst_download_failed,
                      yst_postprocess_failed});
}

bool is_queued_state(eydl_state state) noexcept {
    using enum eydl_state;
    return in(state, {yst_info_queue, yst_download_queue, yst_postprocess_queue});
}

bool is_active_state(eydl_state state) noexcept {
    using enum eydl_state;
    return in(state, {yst_info_queue, yst_info_fetching, yst_download_queue, yst_downloading, yst_postprocess_queue,
                      yst_postprocessing, yst_finishing});
}

bool is_idle_state(eydl_state state) noexcept {
    return !is_active_state(state);
}

std::string raw_log_text_line(const TrawLogEntry& entry) {
    // The display needs valid text; the engine prints whatever bytes a page gave it.
    return std::string(marks_of(entry.level).prefix) + to_valid_utf8(entry.txt);
}

std::string raw_log_file_line(const TrawLogEntry& entry) {
    return fmt::format("[{}]{}{}", entry.timestamp, marks_of(entry.level).tag, entry.txt);
}

std::vector<std::string> TYdlProgressParser::ydl_progress_template() {
    return {"--progress-template",
            // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one template, split for reading
            "download:DLP|%(progress.status)s|%(progress.filename)s|%(progress.tmpfilename)s|%(info.extractor)s|"
            "%(progress.downloaded_bytes)s|%(progress.total_bytes)s|%(progress.total_bytes_estimate)s|"
            "%(progress.elapsed)s|%(progress.eta)s|%(progress.speed)s|%(progress.fragment_index)s|"
            "%(progress.fragment_count)s",
            "--progress-template",
            "postprocess:PPP|%(progress.status)s|%(progress.filename)s|%(progress.tmpfilename)s|"
            "%(progress.postprocessor)s",
            "--progress-delta", "0.5"};
}

bool TYdlProgressParser::parse(std::string_view line) {
    is_valid = false;
    const bool download = line.starts_with("DLP|");
    if (!download && !line.starts_with("PPP|")) {
        return false;
    }
    const std::vector<std::string_view> parts = split(line, "|");
    if (parts.size() != (download ? 13U : 5U)) {
        return false;
    }
    is_valid = true;
    is_download = download;
    status = parts[1];
    filename = parts[2];
    tmpfilename = parts[3];
    processor = parts[4];
    if (!download) {
        return true;
    }
    have_downloaded_bytes = read_part(parts[5], downloaded_bytes);
    have_total_bytes = read_part(parts[6], total_bytes);
    have_total_bytes_estimate = read_part(parts[7], total_bytes_estimate);
    have_elapsed = read_part(parts[8], elapsed);
    have_eta = read_part(parts[9], eta);
    have_speed = read_part(parts[10], speed);
    fragment_index = parse_integer<std::int32_t>(parts[11]).value_or(-1);
    fragment_count = parse_integer<std::int32_t>(parts[12]).value_or(0);
    have_fragment_info = fragment_index >= 0 && fragment_count > 0;
    return true;
}

void TYdlProgressParser::json_write(JsonObject& object) const {
    if (!is_valid) {
        return;
    }
    object["pg_status"] = status;
    object["pg_filename"] = filename;
    object["pg_tmpfilename"] = tmpfilename;
    object["pg_download"] = is_download;
    object["pg_processor"] = processor;
    if (have_downloaded_bytes) {
        object["pg_downloaded_bytes"] = downloaded_bytes;
    }
    if (have_total_bytes) {
        object["pg_total_bytes"] = total_bytes;
    }
    if (have_total_bytes_estimate) {
        object["pg_total_bytes_estimate"] = total_bytes_estimate;
    }
    if (have_elapsed) {
        object["pg_elapsed"] = ydl::float_to_json(elapsed);
    }
    if (have_eta) {
        object["pg_eta"] = ydl::float_to_json(eta);
    }
    if (have_speed) {
        object["pg_speed"] = ydl::float_to_json(speed);
    }
    if (have_fragment_info) {
        object["pg_fragment_index"] = fragment_index;
        object["pg_fragment_count"] = fragment_count;
    }
    object["pg_stream_index"] = stream_index;
}

void TYdlProgressParser::json_read(JsonView object) {
    init();
    status = object["pg_status"].text();
    is_valid = !status.empty();
    if (!is_valid) {
        return;
    }
    is_download = object["pg_download"].boolean();
    stream_index = object["pg_stream_index"].int32();
    filename = object["pg_filename"].text();
    tmpfilename = object["pg_tmpfilename"].text();
    processor = object["pg_processor"].text();
    const auto take = [&object](std::string_view key, auto& value, bool& flag) {
        const JsonView member = object[key];
        flag = member.exists();
        if (!flag) {
            return;
        }
        using Value = std::remove_reference_t<decltype(value)>;
        if constexpr (std::is_same_v<Value, std::int64_t>) {
            value = member.integer();
        } else if constexpr (std::is_same_v<Value, float>) {
            value = ydl::read_float(member);
        } else {
            value = member.number();
        }
    };
    take("pg_downloaded_bytes", downloaded_bytes, have_downloaded_bytes);
    take("pg_total_bytes", total_bytes, have_total_bytes);
    take("pg_total_bytes_estimate", total_bytes_estimate, have_total_bytes_estimate);
    take("pg_elapsed", elapsed, have_elapsed);
    take("pg_eta", eta, have_eta);
    take("pg_speed", speed, have_speed);
    if (const JsonView count = object["pg_fragment_count"]; count.exists()) {
        have_fragment_info = true;
        fragment_count = count.int32();
        fragment_index = object["pg_fragment_index"].int32();
    }
}

int TMSONameComparer::Compare(const TMSO& left, const TMSO& right) noexcept {
    return compare_nocase(left.mso_name, right.mso_name);
}

int TMSOIdComparer::Compare(const TMSO& left, const TMSO& right) noexcept {
    return compare_nocase(left.mso_id, right.mso_id);
}

}  // namespace zorv
