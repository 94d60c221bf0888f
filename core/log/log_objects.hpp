#pragma once

// The logging engine: its state, the registry of dispatchers, and the factories of its objects. A program starts it
// with `TLogEngineGuard` at the top of `main`, before anything logs, and ends it when `main` returns.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/log/log_interfaces.hpp"

namespace zorv {

/// The full path of the running program (from /proc/self/exe); empty before the engine starts.
[[nodiscard]] const std::string& log_module_path() noexcept;
[[nodiscard]] std::uint32_t log_process_id() noexcept;
/// The program's version, written into the header of every text log.
[[nodiscard]] const std::string& log_app_version() noexcept;

/// Once: records the program's path, id and version, and creates the process's root and category dictionary.
void log_engine_initialize();
/// Once, after an initialisation: stops the root (its footer is still written), lets every dispatcher write what it
/// holds and end, then empties the root and the categories.
void log_engine_finalize();

/// Starts the engine in its constructor and ends it in its destructor.
class TLogEngineGuard {
public:
    TLogEngineGuard() { log_engine_initialize(); }
    ~TLogEngineGuard() { log_engine_finalize(); }
    TLogEngineGuard(const TLogEngineGuard&) = delete;
    TLogEngineGuard& operator=(const TLogEngineGuard&) = delete;
};

/// A root of its own, for a log read from a file.
[[nodiscard]] ILogRootRef new_log_root();
/// A fresh set of events for `ILogEvent::print`, so that an event printed with its group is not printed again.
[[nodiscard]] inline std::shared_ptr<IDuplicateDictionary<ILogEventRef>> new_duplicate_dictionary() {
    return new_duplicate_dictionary<ILogEventRef>();
}

/// Adds `dispatcher` unless it is registered already.
void register_dispatcher(const ILogDispatcherRef& dispatcher);
/// Removes it without shutting it down.
void unregister_dispatcher(const ILogDispatcherRef& dispatcher);
/// Empties the registry, then shuts every removed dispatcher down after it wrote what it holds.
void unregister_all_dispatchers();
/// Appends the files of every registered dispatcher; true when one writes any.
bool get_used_log_files(std::vector<std::string>& list);

int dispatch_event_to_all(const ILogEventRef& event);
int dispatch_group_to_all(const ILogGroupRef& group);
int dispatch_category_to_all(const ILogCategoryRef& category);
int dispatch_context_to_all(const ILogContextRef& context);
/// Moves `event` between categories of the process's dictionary; false without one or when the names are equal.
bool update_event_category(const ILogEventRef& event, std::string_view old_cat, std::string_view new_cat,
                           ILogCategoryRef& cat);

/// Hands each event to `sink` on the dispatcher's thread; a sink that raises stops the dispatcher.
[[nodiscard]] ILogDispatcherRef new_notif_dispatcher(std::shared_ptr<ILogEventNotifySink> sink,
                                                     const ILogRootRef& root);

/// Writes the text log `file_name` (the program's path with the extension "log" when empty). With `add_timestamp`
/// every run gets its own file. The caller registers it.
[[nodiscard]] ILogDispatcherRef new_log_file_dispatcher(std::string_view file_name, std::string_view header_format,
                                                        bool add_timestamp, const ILogRootRef& root);

/// `path` with the local time `when` as "yyyyymmdd.hhnnss.zzz" before the extension of its last component (after
/// the name when it has none); the empty path is the program's path with the extension "log".
[[nodiscard]] std::string timestamped_log_path(std::string_view path, TDateTime when);

/// 32-bit FNV-1a over the UTF-16LE code units of `text`, continuing from `hash`.
[[nodiscard]] std::uint32_t fnv1a_utf16(std::string_view text, std::uint32_t hash = 0x811C9DC5) noexcept;
[[nodiscard]] std::uint32_t fnv1a_bytes(ByteView bytes, std::uint32_t hash = 0x811C9DC5) noexcept;
/// FNV-1a over the low `bytes` bytes of `value`, lowest first, whatever the machine's byte order.
[[nodiscard]] std::uint32_t fnv1a_little_endian(std::uint64_t value, int bytes, std::uint32_t hash) noexcept;

/// "1 day(s) 2 hour(s) 3 minute(s) 4 second(s) 500 millisecond(s)" without the parts that are 0; "0 second" for 0.
[[nodiscard]] std::string duration_to_text(TDateTime duration);
/// Reads such a text back; 0 for a text without digits.
[[nodiscard]] TDateTime parse_duration_text(std::string_view text);

}  // namespace zorv
