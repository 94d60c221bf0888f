#pragma once

// The log event and its text lines. Groups and the root derive from the event, so the log tree is a tree of events.

#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>

#include "core/base/bytes.hpp"
#include "core/base/utils.highres_time.hpp"
#include "core/log/log_interfaces.hpp"

namespace zorv {

struct TMemoryStatus;
struct TExceptionRecord64;

/// One line. It is filled once, before it is added to an event, and only read afterwards; its mark may change.
class TLogTextFormatEntry final : public ILogTextFormatEntry,
                                  public ILogSaver,
                                  public std::enable_shared_from_this<TLogTextFormatEntry> {
public:
    explicit TLogTextFormatEntry(std::int32_t version = 2) : NmVersion(version) {}
    [[nodiscard]] static std::shared_ptr<TLogTextFormatEntry> Create(std::string_view fmt, std::int32_t version = 2);
    [[nodiscard]] static std::shared_ptr<TLogTextFormatEntry> Create(std::string_view fmt, FormatArgs params);

    [[nodiscard]] std::string text() const override;
    [[nodiscard]] std::string translated_text() const override;
    [[nodiscard]] std::string format_string() const override { return Ffmt_str; }
    [[nodiscard]] const TVarRecArray& params() const override { return FParams; }
    [[nodiscard]] ECheckValue checked() const override { return FChecked.load(std::memory_order_relaxed); }
    void set_checked(ECheckValue value) override { FChecked.store(value, std::memory_order_relaxed); }
    [[nodiscard]] bool get_bool() const override;
    void set_bool(bool value) override;
    void store(std::string_view fmt) override;
    void store(std::string_view fmt, FormatArgs params) override;
    ILogTextFormatEntryRef LocalisedStore(std::string_view fmt) override;
    ILogTextFormatEntryRef LocalisedStore(std::string_view fmt, FormatArgs params) override;
    [[nodiscard]] std::int32_t version() const noexcept { return NmVersion; }

    // Storage: the record of a line, inside its event's record or as a block of its own.
    void save_inner(TStream& stream) const;
    /// Only for a line that no other thread sees yet.
    void load_inner(TStream& stream);
    void save_to_stream(TStream& stream, bool write_header) const override;
    void save_to_json(JsonObject& target, bool embed_classname) const override;
    void load_from_json(const JsonObject& source) override;

private:
    std::int32_t NmVersion;
    std::string Ffmt_str;
    TVarRecArray FParams;
    std::atomic<ECheckValue> FChecked = cv_nothing;
};

/// The diagnostic that stands for a line whose format does not fit its arguments.
[[nodiscard]] std::string format_failure_text(std::string_view fmt, FormatArgs params, std::string_view message);

/// A weak link to a group that any thread may read and replace; held only for the copy of a pointer.
class TWeakGroupLink {
public:
    [[nodiscard]] std::weak_ptr<ILogGroup> load() const noexcept {
        lock();
        std::weak_ptr<ILogGroup> copy = value_;
        busy_.clear(std::memory_order_release);
        return copy;
    }
    void store(std::weak_ptr<ILogGroup> value) noexcept {
        lock();
        value_.swap(value);
        busy_.clear(std::memory_order_release);
        // The former link goes here, outside the lock.
    }

private:
    void lock() const noexcept {
        while (busy_.test_and_set(std::memory_order_acquire)) {
            std::this_thread::yield();
        }
    }

    mutable std::atomic_flag busy_;
    std::weak_ptr<ILogGroup> value_;
};

/// One record of the log. Its fields have one lock; the parent link is weak and may be read and swapped by any
/// thread. The GUI item is always called outside the lock.
class TLogEvent : public virtual ILogReconnect, public ILogSaver, public std::enable_shared_from_this<TLogEvent> {
public:
    struct Orphan {};
    struct Empty {};
    struct Defered {};

    /// Now, on the calling thread, without parent: the kind `LK_UNDEFINED` unless given.
    TLogEvent(Orphan, Tlog_kind kind = LK_UNDEFINED, std::int32_t thread_id = 0);
    /// A fresh uid and nothing else, for the loaders.
    explicit TLogEvent(Empty);
    /// Dated back to the tick `tick_count`, on thread `thread_id` (0: this one).
    TLogEvent(Defered, Tlog_kind kind, std::int64_t tick_count, std::int32_t thread_id);
    /// At the known date `when`; the thread id stays 0.
    TLogEvent(Defered, Tlog_kind kind, TDateTime when);
    TLogEvent(const TLogEvent&) = delete;
    TLogEvent& operator=(const TLogEvent&) = delete;
    ~TLogEvent() override;

    [[nodiscard]] static std::shared_ptr<TLogEvent> CreateOrphan(Tlog_kind kind = LK_UNDEFINED,
                                                                 std::int32_t thread_id = 0);
    /// Added to nothing, but under `parent` and entered in `category`.
    [[nodiscard]] static std::shared_ptr<TLogEvent> Create(const ILogGroupRef& parent, Tlog_kind kind,
                                                           const ILogContextRef& context, std::string_view category);

    // ILogEvent
    [[nodiscard]] std::uint32_t uid() const override { return Nmuid; }
    [[nodiscard]] ILogGroupRef parent() const override { return Fparent_group.load().lock(); }
    bool have_group(ILogGroupRef& group) const {
        group = parent();
        return static_cast<bool>(group);
    }
    void set_parent(const ILogGroupRef& group) override;
    [[nodiscard]] std::int32_t depth() const override;
    [[nodiscard]] std::uint32_t child_count() const override { return 0; }
    [[nodiscard]] bool is_parent(const ILogGroupRef& group) const override;
    [[nodiscard]] bool is_child_of(const ILogGroupRef& group) const override;
    bool have_root(ILogRootRef& root) const override;

    [[nodiscard]] Tlog_kind log_type() const override;
    void set_log_type(Tlog_kind kind) override;
    [[nodiscard]] std::string_view log_type_as_text() const override { return log_kind_to_text(log_type()); }
    void set_log_type_as_text(std::string_view text) { set_log_type(text_to_log_kind(text)); }
    [[nodiscard]] std::string category() const override;
    void set_category(std::string_view category) override;
    [[nodiscard]] ILogContextRef context() const override;
    void set_context(const ILogContextRef& context) override;
    [[nodiscard]] std::string file_uri() const override;
    void set_file_uri(std::string_view uri) override;
    bool has_uri(std::string& uri) const override;
    [[nodiscard]] void* opaque() const override;
    void set_opaque(void* value) override;
    [[nodiscard]] std::shared_ptr<void> opaque_intf() const override;
    void set_opaque_intf(std::shared_ptr<void> value) override;
    [[nodiscard]] bool has_color() const override;
    bool has_color(TLogColor& color) const override;
    void set_color(TLogColor color) override;
    void clear_color() override;
    [[nodiscard]] std::uint64_t thread_id() const override { return Fthread_id; }

    [[nodiscard]] TDateTime when() const override;
    [[nodiscard]] std::int64_t ticks() const override;
    [[nodiscard]] std::int64_t last_ticks() const override;
    [[nodiscard]] TDateTime last_when() const override;
    [[nodiscard]] TDateTime when_relative() const override;
    [[nodiscard]] TDateTime last_when_relative() const override;
    [[nodiscard]] std::int64_t ticks_relative() const override;
    void set_when(TDateTime value);
    void set_ticks(std::int64_t value);
    void set_last_ticks(std::int64_t value);
    void set_last_when(TDateTime value);

    [[nodiscard]] std::int32_t add_count() const override { return text_list_count(); }
    [[nodiscard]] std::string text() const override;
    void set_text(std::string_view text) override { setTextRemoveIndent(text); }
    void setTextRemoveIndent(std::string_view text);
    [[nodiscard]] std::string translated_text() const override;
    [[nodiscard]] TLogTextList text_list() const override;
    [[nodiscard]] std::int32_t text_list_count() const override;
    [[nodiscard]] bool no_text() const override;
    ILogTextFormatEntryRef add_oserror() override;
    ILogTextFormatEntryRef AddLogText(std::string_view txt) override;
    ILogTextFormatEntryRef AddLogText(std::string_view fmt, FormatArgs params) override;
    ILogTextFormatEntryRef AddLogText(std::string_view txt, bool value) override;
    TLogTextList AddLogTextArray(std::span<const ILogTextFormatEntryRef> list) override;
    TLogTextList AddLogTextArray(std::string_view title, std::span<const std::string> list,
                                 std::string_view list_prefix) override;
    TLogTextList AddLogTextArray(std::span<const std::string> list) override;
    ILogTextFormatEntryRef InsertLogText(std::string_view txt) override;
    ILogTextFormatEntryRef InsertLogText(std::string_view fmt, FormatArgs params) override;
    void add_text(const ILogTextFormatEntryRef& line);
    void insert_text(const ILogTextFormatEntryRef& line);
    [[nodiscard]] std::string gettextWithIndent(int indent, std::string_view separator, std::string_view top_prefix,
                                                std::string_view center_prefix,
                                                std::string_view bottom_prefix) const override;
    [[nodiscard]] std::string gettranslatedtextWithIndent(int indent, std::string_view separator,
                                                          std::string_view top_prefix, std::string_view center_prefix,
                                                          std::string_view bottom_prefix) const override;
    [[nodiscard]] std::vector<std::string> gettextArrayWithIndent(int indent, std::string_view top_prefix,
                                                                  std::string_view center_prefix,
                                                                  std::string_view bottom_prefix) const override;
    [[nodiscard]] std::vector<std::string> gettranslatedtextArrayWithIndent(
        int indent, std::string_view top_prefix, std::string_view center_prefix,
        std::string_view bottom_prefix) const override;
    [[nodiscard]] std::string preprocess(std::string_view fmt, bool use_width,
                                         std::string_view line_separator) const override;
    [[nodiscard]] std::string print(const std::shared_ptr<IDuplicateDictionary<ILogEventRef>>& dupe_check,
                                    int group_indent, std::string_view header, bool localised,
                                    bool children) const override;
    [[nodiscard]] std::string print_category(std::string_view category, int group_indent, std::string_view header,
                                             bool localised, bool children) const override;

    void add_commandline(std::string_view hide_if_contains) override;
    void add_cpu() override;
    void add_memory() override;
    void add_startup_info() override;
    void add_exception(const Exception_info& info) override;
    void add_exception(const std::exception& error, std::string_view txt) override;
    /// The lines of the memory report from the given facts (`add_memory` reads them from the system).
    void add_memory_lines(const TMemoryStatus& status);
    /// The exception report of a stored record: its name and parameters, the record kept as extra data.
    void add_exception_record(const TExceptionRecord64& record);

    void chrono_start() override;
    void chrono_stop() override;
    void chrono_reset() override;
    [[nodiscard]] std::int64_t chrono_elapsed_ticks() const override;
    [[nodiscard]] double chrono_percent() const override;

    [[nodiscard]] std::uint32_t repeat_count() const override { return FRepeat_count.load(); }
    bool check_repeat(const ILogEventRef& new_event, bool update_counter) override;
    [[nodiscard]] std::int32_t event_hash() const override;
    [[nodiscard]] std::string event_key() const override;
    void set_repeat(std::uint32_t count, std::int64_t last_tick) override;
    void set_repeat(std::uint32_t count, TDateTime duration) override;
    std::int32_t commit() override;
    bool seal() override;
    [[nodiscard]] bool is_sealed() const override { return Fcommit_count.load() > 0; }
    [[nodiscard]] bool is_loaded() const override { return Floaded.load(std::memory_order_relaxed); }
    /// Marks an object read from a file: committing it tells its GUI item but no dispatcher.
    void set_loaded() noexcept { Floaded.store(true, std::memory_order_relaxed); }

    void register_gui_adapter(const ILogEventGuiAdapterRef& adapter) override;
    bool have_gui_adapter(ILogEventGuiAdapterRef& adapter) const override;
    bool load_gui_adapter(ILogEventGuiAdapterRef& adapter) override;

    // ILogReconnect
    bool group_connect(const ILogRootRef& root) override;
    bool event_update(const ILogEventRef& event) override;
    /// Copies the content of another event, sharing its lines; meant for objects no other thread sees yet.
    virtual void Assign(const ILogEventRef& source);

    /// The category name without entering the event in the process's dictionary; `register_category` enters it.
    void preset_category(std::string_view category);
    void register_category();
    /// Takes the event out of the process's dictionary; it keeps its category name.
    void unregister_category();
    /// The name in the equality key and the default group path.
    [[nodiscard]] virtual std::string_view class_name() const { return "TLogEvent"; }
    [[nodiscard]] std::uint32_t parent_group_uid() const noexcept { return Fparent_group_uid.load(); }
    [[nodiscard]] std::uint32_t context_uid() const noexcept { return Fcontext_uid; }
    [[nodiscard]] TBytes extra_data() const;
    void set_extra_data(TBytes data);

    // Storage. The record is written under one hold of the read lock and read under the write lock.
    void save_inner(TStream& stream) const;
    void load_inner(TStream& stream);
    void save_to_stream(TStream& stream, bool write_header) const override;
    void save_to_json(JsonObject& target, bool embed_classname) const override;
    void load_from_json(const JsonObject& source) override;
    /// The id of this class's blocks in the binary log.
    [[nodiscard]] virtual std::uint32_t block_id() const;
    /// Takes the stored content of `source` (same uid) and keeps its own parent and children.
    void update_from_loaded(const TLogEvent& source);

protected:
    // The record and the JSON members of each level, written and read with the lock held by the caller.
    virtual void write_fields(TStream& stream) const;
    virtual void read_fields(TStream& stream);
    virtual void json_fields(JsonObject& target) const;
    virtual void read_json_fields(const JsonObject& source);

    /// The shared pointer of this object; valid once construction is over.
    [[nodiscard]] ILogEventRef self() const;
    void notify_gui(bool appended = false);
    [[nodiscard]] std::int32_t bump_commit_count() noexcept { return Fcommit_count.fetch_add(1) + 1; }
    [[nodiscard]] std::int32_t commit_count() const noexcept { return Fcommit_count.load(); }
    /// The lines with their marks, each as one text.
    [[nodiscard]] std::vector<std::string> render_lines(const TLogTextList& lines, int indent,
                                                        std::string_view top_prefix, std::string_view center_prefix,
                                                        std::string_view bottom_prefix, bool translated) const;
    [[nodiscard]] TDateTime locked_last_when() const;
    /// What `event_key` compares, without building the keys.
    [[nodiscard]] bool same_content(const TLogEvent& other) const;

    mutable std::shared_mutex FMrew;
    std::uint32_t Nmuid;
    std::uint32_t Fcontext_uid = 0;
    Tlog_kind Flog_type = LK_UNDEFINED;
    bool Fhas_color = false;
    std::atomic<bool> Floaded = false;
    std::atomic<std::int32_t> Fcommit_count = 0;
    std::atomic<std::uint32_t> FRepeat_count = 0;
    std::atomic<std::uint32_t> Fparent_group_uid = 0;
    TLogColor Fcolor = 0;
    std::uint64_t Fthread_id = 0;
    TDateTime Fwhen = 0;
    std::int64_t Fwhen_ticks = 0;
    std::int64_t Flast_ticks = 0;
    TWeakGroupLink Fparent_group;
    ILogEventGuiAdapterRef Fgui;
    ILogContextRef FContext;
    std::string FCategory;
    std::string FFile_uri;
    TLogTextList FTexts;
    void* Fopaque = nullptr;
    std::shared_ptr<void> Fopaque_intf;
    THRChrono FChrono;
    TBytes Fextra_data;
};

/// The id of the calling thread (`gettid`).
[[nodiscard]] std::uint64_t current_thread_id() noexcept;
/// The next uid of the counter that events, groups and contexts share; the first is 1.
[[nodiscard]] std::uint32_t next_log_uid() noexcept;
/// Local time now, for log events: cheap enough for every event.
[[nodiscard]] TDateTime log_now(std::int64_t ticks) noexcept;

}  // namespace zorv
