#include "core/log/log_objects.text_file.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "core/base/strings.hpp"
#include "core/base/unicode.hpp"
#include "core/log/log_objects.hpp"
#include "core/path/iostream.classes.file_stream.hpp"

namespace zorv {

namespace {

constexpr std::string_view writer_notice =
    "Exception raised in LOG writer thread. Next line contains Exception message.\n";

std::string absolute_path(std::string path) {
    if (path.starts_with('/')) {
        return path;
    }
    std::error_code error;
    const auto full = std::filesystem::absolute(path, error);
    return error ? path : full.lexically_normal().string();
}

std::string module_log_path() {
    std::string path = log_module_path();
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1)) {
        path.erase(dot);
    }
    return path + ".log";
}

}  // namespace

std::string timestamped_log_path(std::string_view path, TDateTime when) {
    std::string name = path.empty() ? module_log_path() : std::string(path);
    const DateTimeParts p = decode_date_time(when);
    const std::string stamp = format_text("%.4d%.2d%.2d.%.2d%.2d%.2d.%.3d", p.year, p.month, p.day, p.hour, p.minute,
                                          p.second, p.millisecond);
    const std::size_t slash = name.rfind('/');
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = name.rfind('.');
    // A leading dot names a hidden file, not an extension.
    if (dot != std::string::npos && dot > start) {
        return name.substr(0, dot) + "." + stamp + name.substr(dot);
    }
    return name + "." + stamp;
}

TLogDispatcherLegacyLogFile::TLogDispatcherLegacyLogFile(std::string_view file_name, std::string_view header_format,
                                                         bool add_timestamp, bool utf8_file, ILogGroupRef root,
                                                         TLogWriteFailureHandler on_failure)
    : TLogDispatcherAbstract(std::move(root)),
      Flog_filename(absolute_path(add_timestamp       ? timestamped_log_path(file_name, now_local())
                                  : file_name.empty() ? module_log_path()
                                                      : std::string(file_name))),
      Fheader_format(header_format),
      Futf8_file(utf8_file),
      Fon_failure(std::move(on_failure)) {}

TLogDispatcherLegacyLogFile::~TLogDispatcherLegacyLogFile() {
    stop_writer();
}

bool TLogDispatcherLegacyLogFile::used_filelist(std::vector<std::string>& list) const {
    list.push_back(Flog_filename);
    return true;
}

TBytes TLogDispatcherLegacyLogFile::encode(std::string_view text) const {
    return Futf8_file ? to_bytes(text) : utf8_to_utf16_bytes(text);
}

void TLogDispatcherLegacyLogFile::on_queue_empty() {
    FFile.reset();
}

bool TLogDispatcherLegacyLogFile::open_file(const ILogEventRef& first_event) {
    struct stat on_disk {};
    if (FFile) {
        struct stat open {};
        // Someone may have deleted or replaced the file since it was opened.
        if (::stat(Flog_filename.c_str(), &on_disk) == 0 && ::fstat(FFile->Handle(), &open) == 0 &&
            on_disk.st_dev == open.st_dev && on_disk.st_ino == open.st_ino) {
            return true;
        }
        FFile.reset();
    }
    auto file = std::make_unique<TZorvFileStream>(
        Flog_filename, EFileAccess::rw_access, EFileShareMode::share_allow_read, EFileOpenMode::fom_open_always,
        EFileFlagSet{EFileFlags::attr_temporary, EFileFlags::flag_force_directories}, 2000);
    if (!file->opened()) {
        lost(file->last_error());
        return false;
    }
    FFile = std::move(file);
    struct stat open {};
    if (::fstat(FFile->Handle(), &open) != 0) {
        FFile.reset();
        return false;
    }
    std::int64_t size = open.st_size;
    const bool same_file = open.st_dev == FDevice && open.st_ino == FInode && size >= FKnownEnd;
    FDevice = open.st_dev;
    FInode = open.st_ino;
    if (same_file && std::exchange(Ftorn, false) && size > FKnownEnd) {
        // The record that the disk refused part-way goes: the next one starts on a line of its own.
        FFile->SetSize(FKnownEnd);
        size = FKnownEnd;
    }
    if (size == 0) {
        FEventsPosition.clear();
        FKnownEnd = 0;
        write_header(first_event);
    } else {
        // A file cut or replaced behind the writer's back no longer matches the table: records go to its end.
        if (!same_file) {
            FEventsPosition.clear();
        }
        FKnownEnd = size;
    }
    return true;
}

void TLogDispatcherLegacyLogFile::write_header(const ILogEventRef& event) {
    ILogRootRef root;
    if (event) {
        event->have_root(root);
    }
    const TLogFormatSettings settings = root ? root->format_settings() : log_default_format_settings();
    const int indent = root ? root->group_indent() : log_default_group_indent;
    std::string header;
    header += ":zorvlog_version=3\n";
    header += ":std_log=" + Flog_filename + "\n";
    header += ":library=false\n";
    header += ":app_name=" + log_module_path() + "\n";
    header += ":app_version=" + log_app_version() + "\n";
    header += ":most_recent=last\n";
    header += ":event_header=" + Fheader_format + "\n";
    header += ":LongDateFormat=" + settings.LongDateFormat + "\n";
    header += ":ShortDateFormat=" + settings.ShortDateFormat + "\n";
    header += ":LongTimeFormat=" + settings.LongTimeFormat + "\n";
    header += ":ShortTimeFormat=" + settings.ShortTimeFormat + "\n";
    header += ":status=started\n";
    header += ":group_indent=" + std::to_string(indent) + "\n\n";
    TBytes bytes = Futf8_file ? TBytes{std::byte{0xEF}, std::byte{0xBB}, std::byte{0xBF}}
                              : TBytes{std::byte{0xFF}, std::byte{0xFE}};
    const TBytes body = encode(header);
    bytes.insert(bytes.end(), body.begin(), body.end());
    FFile->set_position(0);
    FFile->Write(bytes);
    FKnownEnd = std::ssize(bytes);
}

namespace {

// A line break inside a line (a server's answer, a header) is indented like a further line, so outside text can
// never start a record or a header line of its own.
std::string record_text(const ILogEventRef& event, std::string_view header_format) {
    ILogRootRef root;
    event->have_root(root);
    const int group_indent = root ? root->group_indent() : log_default_group_indent;
    std::string record = event->preprocess(header_format, true, "\r\n");
    const std::string spaces(static_cast<std::size_t>(std::max(0, event->depth() * group_indent)), ' ');
    const std::string continuation(count_code_points(record) + spaces.size(), ' ');
    bool first = true;
    std::vector<std::string> lines = event->gettextArrayWithIndent(0, {}, {}, {});
    // A group without text of its own, as every service's group is, still says which group it opens.
    if (const auto group = std::dynamic_pointer_cast<ILogGroup>(event); group && lines.empty()) {
        lines.push_back(group->group_id());
    }
    for (const std::string& line : lines) {
        const auto pieces = split_lines(line);
        for (std::size_t i = 0; i < std::max<std::size_t>(pieces.size(), 1); ++i) {
            record += first ? spaces : "\n" + continuation;
            first = false;
            if (i < pieces.size()) {
                record += pieces[i];
            }
        }
    }
    // In the form that the reader takes back as the event's repeat count and duration.
    if (const std::uint32_t repeats = event->repeat_count(); repeats > 0) {
        record += (first ? spaces : std::string()) + "\n" + continuation +
                  fmt::format("^^^Repeated {} times during {}", repeats,
                              duration_to_text(std::max(0.0, event->last_when() - event->when())));
    }
    record += '\n';
    return record;
}

}  // namespace

void TLogDispatcherLegacyLogFile::write_record(const ILogEventRef& event) {
    const TBytes bytes = encode(record_text(event, Fheader_format));
    const auto length = std::ssize(bytes);
    const auto found = FEventsPosition.find(event->uid());
    if (found == FEventsPosition.end()) {
        FFile->set_position(FKnownEnd);
        FFile->Write(bytes);
        forget_gone_events();
        FEventsPosition.emplace(
            event->uid(),
            Written{TLogEventFilePosition{event->uid(), event->log_type(), FKnownEnd, FKnownEnd + length}, event});
        FKnownEnd += length;
        return;
    }
    TLogEventFilePosition& position = found->second.position;
    const std::int64_t old_size = position.size();
    if (length == old_size) {
        TBytes current(static_cast<std::size_t>(old_size));
        FFile->set_position(position.start_pos);
        const std::size_t read = FFile->Read(current);
        if (read != current.size() || current != bytes) {
            FFile->set_position(position.start_pos);
            FFile->Write(bytes);
        }
        return;
    }
    // The record changes its length: the rest of the file moves, and every record behind it moves with it.
    const std::int64_t old_start = position.start_pos;
    const std::int64_t delta = length - old_size;
    TBytes old_tail(static_cast<std::size_t>(std::max<std::int64_t>(0, FKnownEnd - old_start)));
    FFile->set_position(old_start);
    old_tail.resize(FFile->Read(old_tail));
    const ByteView tail = ByteView(old_tail).subspan(std::min<std::size_t>(old_tail.size(), old_size));
    try {
        FFile->set_position(old_start);
        FFile->Write(bytes);
        FFile->Write(tail);
    } catch (const std::exception&) {
        // A disk that refuses the longer text still holds the room of the old one: the records go back as they were.
        try {
            FFile->set_position(old_start);
            FFile->Write(old_tail);
        } catch (const std::exception&) {
            // Then the records behind this one are lost with it; the caller cuts the file at its known end.
        }
        throw;
    }
    FKnownEnd += delta;
    FFile->SetSize(FKnownEnd);
    position.end_pos = old_start + length;
    position.kind = event->log_type();
    for (auto& [uid, other] : FEventsPosition) {
        if (other.position.start_pos > old_start) {
            other.position.start_pos += delta;
            other.position.end_pos += delta;
        }
    }
}

void TLogDispatcherLegacyLogFile::forget_gone_events() {
    if (FEventsPosition.size() < Fnext_prune) {
        return;
    }
    std::erase_if(FEventsPosition, [](const auto& entry) { return entry.second.event.expired(); });
    Fnext_prune = std::max<std::size_t>(4096, 2 * FEventsPosition.size());
}

void TLogDispatcherLegacyLogFile::write_missing_ancestors(const ILogEventRef& event) {
    // A group that was made but not yet committed goes in front of its first child, as the reader needs it there.
    std::vector<ILogGroupRef> chain;
    for (ILogGroupRef group = event->parent(); group && group->parent(); group = group->parent()) {
        if (FEventsPosition.contains(group->uid())) {
            break;
        }
        chain.push_back(group);
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        write_record(*it);
    }
}

void TLogDispatcherLegacyLogFile::write_notice(std::string_view message) noexcept {
    try {
        if (FFile) {
            const TBytes bytes = encode(std::string(writer_notice) + std::string(message) + "\n");
            FFile->Seek(0, TSeekOrigin::soEnd);
            FFile->Write(bytes);
            FKnownEnd = FFile->position();
        }
    } catch (...) {
        // A disk that refused the record refuses its notice too.
    }
}

void TLogDispatcherLegacyLogFile::lost(OsError error) {
    Flost_error = error;
    if (Flost++ == 0 && Fon_failure) {
        Fon_failure(Flog_filename, error);
    }
}

void TLogDispatcherLegacyLogFile::write_gap_note() {
    const ILogGroupRef group = root() ? root() : global_log_root();
    ILogEventRef note;
    const std::string text = fmt::format("{} log record{} could not be written to this file: {}", Flost,
                                         Flost == 1 ? "" : "s", os_error_message(Flost_error));
    if (!group || !group->AddLog(note, LK_WARNING, text, std::string_view()) || !note) {
        return;
    }
    write_record(note);
    Flost = 0;
    // Committed after it stands in the file: the log's other readers see it too, and this file keeps it in place.
    note->commit();
}

void TLogDispatcherLegacyLogFile::do_dispatch(const ILogEventRef& event) {
    try {
        if (!open_file(event)) {
            return;
        }
        if (Flost > 0) {
            write_gap_note();
        }
        if (!FEventsPosition.contains(event->uid())) {
            write_missing_ancestors(event);
        }
        write_record(event);
    } catch (const std::exception& error) {
        const OsError cause = FFile ? FFile->last_error() : os_error::gen_failure;
        // `FKnownEnd` moves only after a whole record: what a refused write left behind it goes now, or at the
        // next open when even that fails.
        Ftorn = FFile != nullptr;
        try {
            if (FFile) {
                FFile->SetSize(FKnownEnd);
                Ftorn = false;
            }
        } catch (const std::exception&) {
            // The next open cuts it.
        }
        if (!Ftorn && !is_out_of_space(cause)) {
            write_notice(error.what());
        }
        FFile.reset();
        lost(cause == os_error::success ? os_error::gen_failure : cause);
    }
}

ILogDispatcherRef new_log_file_dispatcher(std::string_view file_name, std::string_view header_format,
                                          bool add_timestamp, const ILogRootRef& root) {
    return new_log_file_dispatcher(file_name, header_format, add_timestamp, root, {});
}

ILogDispatcherRef new_log_file_dispatcher(std::string_view file_name, std::string_view header_format,
                                          bool add_timestamp, const ILogRootRef& root,
                                          TLogWriteFailureHandler on_failure) {
    return std::make_shared<TLogDispatcherLegacyLogFile>(file_name, header_format, add_timestamp, true, root,
                                                         std::move(on_failure));
}

}  // namespace zorv
