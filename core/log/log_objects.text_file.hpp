#pragma once

// The text log: one UTF-8 file per run, a header block of ":" lines, then one record per event that is rewritten in
// place when the event is committed again.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "core/log/log_objects.dispatch.hpp"
#include "core/platform/os_error.hpp"

namespace zorv {

class TZorvFileStream;

/// Called on the log's writer thread when a record can't be written (a full disk, a folder that can't be written):
/// once, and again only after a record has been written in between.
using TLogWriteFailureHandler = std::function<void(const std::string& path, OsError error)>;

/// The file is created with mode 0600: it holds addresses and headers. It is open only while the writer has events
/// to write, so others may read, move or delete it between bursts; a file found deleted, replaced or cut is
/// started again with a new header. A record that could not be written whole is cut away; once the file takes
/// records again, a warning record in the gap says how many were lost and why.
class TLogDispatcherLegacyLogFile final : public TLogDispatcherAbstract {
public:
    TLogDispatcherLegacyLogFile(std::string_view file_name, std::string_view header_format, bool add_timestamp,
                                bool utf8_file, ILogGroupRef root, TLogWriteFailureHandler on_failure = {});
    ~TLogDispatcherLegacyLogFile() override;

    bool used_filelist(std::vector<std::string>& list) const override;
    [[nodiscard]] const std::string& log_filename() const noexcept { return Flog_filename; }

protected:
    void do_dispatch(const ILogEventRef& event) override;
    void on_queue_empty() override;

private:
    bool open_file(const ILogEventRef& first_event);
    void write_header(const ILogEventRef& event);
    void write_record(const ILogEventRef& event);
    void write_missing_ancestors(const ILogEventRef& event);
    void write_notice(std::string_view message) noexcept;
    /// Counts `event` as lost for `error`, and tells the handler at the first loss of a run.
    void lost(OsError error);
    /// The warning record that stands for the records lost since the last one written.
    void write_gap_note();
    [[nodiscard]] TBytes encode(std::string_view text) const;

    std::string Flog_filename;
    std::string Fheader_format;
    bool Futf8_file;
    /// Where each written event lies. An event that has gone can't be committed again, so its entry goes too.
    struct Written {
        TLogEventFilePosition position;
        std::weak_ptr<ILogEvent> event;
    };
    void forget_gone_events();

    std::unordered_map<std::uint32_t, Written> FEventsPosition;
    /// The size of the table at which the entries of events that have gone are dropped next.
    std::size_t Fnext_prune = 0;
    std::unique_ptr<TZorvFileStream> FFile;
    std::uint64_t FDevice = 0;
    std::uint64_t FInode = 0;
    std::int64_t FKnownEnd = 0;
    TLogWriteFailureHandler Fon_failure;
    /// The records lost since the last one written, and the error of the last loss.
    std::uint64_t Flost = 0;
    OsError Flost_error = os_error::success;
    /// A write failed part-way: what lies behind `FKnownEnd` in the same file is a torn record.
    bool Ftorn = false;
};

/// A log file dispatcher (see `TLogDispatcherLegacyLogFile`) whose failed writes are told to `on_failure`.
[[nodiscard]] ILogDispatcherRef new_log_file_dispatcher(std::string_view file_name, std::string_view header_format,
                                                        bool add_timestamp, const ILogRootRef& root,
                                                        TLogWriteFailureHandler on_failure);

}  // namespace zorv
