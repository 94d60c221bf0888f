#pragma once

// The vocabulary of the logging engine: event kinds, check marks, header placeholders, and the interfaces through
// which every part of the programs uses log objects. The engine itself (`log_objects`) implements them; a program
// that links only this library (the install engine) can hold and pass log objects but finds no root and no
// categories, so its logging calls answer false.
//
// Every interface is held by `std::shared_ptr`; a parent is known to its children only weakly. Every operation may
// be called from any thread unless its comment says otherwise.

#include <signal.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/base/core_interfaces.log.hpp"
#include "core/base/date_time.hpp"
#include "core/base/describe.hpp"
#include "core/base/enum_set.hpp"
#include "core/base/exception.hpp"
#include "core/base/format.hpp"
#include "core/base/json.hpp"
#include "core/base/stream.hpp"
#include "core/base/utils.dictionary.hpp"

namespace zorv {

/// Lower values are more severe. The numbers are stored in log files.
enum class Tlog_kind : std::uint8_t {
    LK_DECORATION,
    LK_GROUP,
    LK_SHOWSTOPPER,
    LK_CRITICAL,
    LK_EXCEPTION,
    LK_ERROR,
    LK_WARNING,
    LK_HINT,
    LK_IMPORTANT,
    LK_INFO,
    LK_VERBOSE,
    LK_VERYVERBOSE,
    LK_DEBUG,
    LK_UNDEFINED,
};
using enum Tlog_kind;
ZORV_DESCRIBE_ENUM(Tlog_kind, "log_interfaces", LK_DECORATION, LK_GROUP, LK_SHOWSTOPPER, LK_CRITICAL, LK_EXCEPTION,
                   LK_ERROR, LK_WARNING, LK_HINT, LK_IMPORTANT, LK_INFO, LK_VERBOSE, LK_VERYVERBOSE, LK_DEBUG,
                   LK_UNDEFINED);

/// Stored as a 16-bit mask, bit n for kind n; a value above 15 is never a member.
using Tlog_kinds = EnumSet<Tlog_kind, std::uint16_t>;

/// "Info", "Very Verbose", ...; "Unknown" for `LK_UNDEFINED` and any value outside the kinds.
[[nodiscard]] std::string_view log_kind_to_text(Tlog_kind kind) noexcept;
/// The kind whose display text equals `text` in any letter case; `LK_UNDEFINED` when none does.
[[nodiscard]] Tlog_kind text_to_log_kind(std::string_view text) noexcept;

/// The mark shown in front of a text line. The numbers are stored in log files.
enum class ECheckValue : std::uint8_t {
    cv_nothing,
    cv_black_square,
    cv_crossmark_button,
    cv_checkmark_button,
    cv_checkmark,
    cv_crossmark,
    cv_white_circle,
    cv_white_square,
    cv_radio_button,
    cv_white_square_button,
    cv_black_square_button,
    cv_checkbox_with_check,
    cv_pencil,
    cv_file_folder,
    cv_memo,
    cv_clipboard,
    cv_cardbox,
    cv_waste_basket,
    cv_gear,
    cv_warning,
    cv_interrogation_mark,
    cv_exclamation_mark,
    cv_pushpin,
    cv_round_pushpin,
    cv_increasing_chart,
    cv_decreasing_chart,
    cv_calendar,
    cv_briefcase,
    cv_package,
    cv_optical_disk,
    cv_film_frame,
    cv_television,
    cv_camera,
    cv_movie_camera,
    cv_speaker,
    cv_microphone,
    cv_headphone,
    cv_radio,
    cv_mobile_phone,
    cv_smiling_face,
    cv_neutral_face,
    cv_frowning_face,
    cv_hundred_point,
    cv_ok_hand,
    cv_thumb_up,
    cv_thumb_down,
    cv_eyes,
    cv_eye,
    cv_color,
    cv_fisheye,
};
using enum ECheckValue;
inline constexpr std::size_t check_value_count = 50;
using TCheckStrings = std::array<std::string, check_value_count>;

/// The default symbol (UTF-8) of each mark; empty for `cv_nothing`.
[[nodiscard]] std::string_view default_check_string(ECheckValue value) noexcept;
[[nodiscard]] TCheckStrings default_check_strings();

/// The placeholders of event header templates; `nb_info_items` counts them and marks a text that is none.
enum class Log_info_item : std::uint8_t {
    lii_index,
    lii_depth,
    lii_indent,
    lii_group,
    lii_category,
    lii_id,
    lii_thread_id,
    lii_type,
    lii_ticks,
    lii_ticks_relative,
    lii_date,
    lii_date_short,
    lii_time,
    lii_time_short,
    lii_time_relative,
    lii_last_date,
    lii_last_date_short,
    lii_last_time,
    lii_last_time_short,
    lii_last_time_relative,
    lii_duration,
    lii_repeat_count,
    lii_add_count,
    lii_text,
    lii_indent_text,
    lii_pid,
    lii_module,
    lii_context,
    lii_child_count,
    lii_chrono_microseconds,
    lii_chrono_milliseconds,
    lii_chrono_seconds,
    lii_chrono_time,
    lii_chrono_time_short,
    lii_chrono_percent,
    lii_text_translated,
    lii_indent_text_translated,
    nb_info_items,
};
using enum Log_info_item;

struct TLogItemFmt {
    std::string_view name;  ///< the placeholder with its braces, "{time}"
    std::int32_t width;     ///< the column a padded value fills; 0 for none
};
/// One row per placeholder, in the order of `Log_info_item`, and an empty row for `nb_info_items`.
extern const std::array<TLogItemFmt, 38> log_item_fmt;
/// The placeholder whose text equals `name` (case-sensitive), else `nb_info_items`.
[[nodiscard]] Log_info_item find_log_info_item(std::string_view name) noexcept;

/// Where the text log writer put one event in its file.
struct TLogEventFilePosition {
    std::uint32_t uid = 0xFFFFFFFF;
    Tlog_kind kind = LK_UNDEFINED;
    std::int64_t start_pos = -1;
    std::int64_t end_pos = -1;

    /// 0 when the end lies before the start.
    [[nodiscard]] std::int64_t size() const noexcept { return end_pos < start_pos ? 0 : end_pos - start_pos; }
};
/// Orders by uid: the sign of the 32-bit difference taken as a signed number.
[[nodiscard]] int TLogEventFilePositionComparer(const TLogEventFilePosition& left,
                                                const TLogEventFilePosition& right) noexcept;

/// Date and time patterns of a log tree. Names are English whatever the locale; numbers use ".".
struct TLogFormatSettings {
    std::string ShortDateFormat = "dd mmm";
    std::string LongDateFormat = "yyyy-mm-dd";
    std::string ShortTimeFormat = "hh:nn:ss";
    std::string LongTimeFormat = "hh:nn:ss.zzz";
    std::string DateSeparator = "/";
    std::string TimeSeparator = ":";
    std::string ListSeparator = ",";
    std::string ThousandSeparator = ",";
    std::string DecimalSeparator = ".";

    friend bool operator==(const TLogFormatSettings&, const TLogFormatSettings&) = default;
};
/// The settings a tree without root is written and read with; its indentation is 4.
[[nodiscard]] const TLogFormatSettings& log_default_format_settings() noexcept;
inline constexpr int log_default_group_indent = 4;

class ILogEvent;
class ILogGroup;
class ILogRoot;
class ILogContext;
class ILogTextFormatEntry;
class ILogEventGuiAdapter;
class ILogGuiGlobalSetting;
class IlogCategoryDictionary;
class ILogContextDictionary;
class ILogDispatcher;

using ILogEventRef = std::shared_ptr<ILogEvent>;
using ILogGroupRef = std::shared_ptr<ILogGroup>;
using ILogRootRef = std::shared_ptr<ILogRoot>;
using ILogContextRef = std::shared_ptr<ILogContext>;
using ILogCategoryRef = std::shared_ptr<ILogCategory>;
using ILogTextFormatEntryRef = std::shared_ptr<ILogTextFormatEntry>;
using ILogEventGuiAdapterRef = std::shared_ptr<ILogEventGuiAdapter>;
using ILogDispatcherRef = std::shared_ptr<ILogDispatcher>;
using TLogTextList = std::vector<ILogTextFormatEntryRef>;
using TLogEventList = std::vector<ILogEventRef>;

/// A 32-bit ARGB colour.
using TLogColor = std::uint32_t;

/// The storage operations that every log object shares: its block of the binary log and its JSON object.
class ILogSaver {
public:
    virtual ~ILogSaver() = default;
    /// With `write_header` one checked block; without, the bare record. Raises `ELogEngineException` when the
    /// block cannot be written whole.
    virtual void save_to_stream(TStream& stream, bool write_header) const = 0;
    /// Puts the object's members into `target`, or with `embed_classname` into a new object under its class name.
    virtual void save_to_json(JsonObject& target, bool embed_classname) const = 0;
    /// Reads the members (not wrapped by class name) into the object.
    virtual void load_from_json(const JsonObject& source) = 0;
};
using ILogSaverRef = std::shared_ptr<ILogSaver>;

/// What the operating system tells about a fault: the signal's facts and its `ucontext_t` (may be null).
struct Exception_info {
    const siginfo_t* signal_info = nullptr;
    const void* signal_context = nullptr;
};

/// One text line: a format kept with its typed arguments, so it renders in English or translated.
class ILogTextFormatEntry {
public:
    virtual ~ILogTextFormatEntry() = default;
    /// The English text. A format that does not fit its arguments gives a diagnostic text instead; never raises.
    [[nodiscard]] virtual std::string text() const = 0;
    [[nodiscard]] virtual std::string translated_text() const = 0;
    [[nodiscard]] virtual std::string format_string() const = 0;
    [[nodiscard]] virtual const TVarRecArray& params() const = 0;
    [[nodiscard]] virtual ECheckValue checked() const = 0;
    virtual void set_checked(ECheckValue value) = 0;
    /// True for `cv_radio_button` and `cv_checkbox_with_check`; writing gives `cv_checkbox_with_check` or
    /// `cv_black_square_button`.
    [[nodiscard]] virtual bool get_bool() const = 0;
    virtual void set_bool(bool value) = 0;
    /// Lines are filled once, before they are added to an event.
    virtual void store(std::string_view fmt) = 0;
    virtual void store(std::string_view fmt, FormatArgs params) = 0;
    virtual ILogTextFormatEntryRef LocalisedStore(std::string_view fmt) = 0;
    virtual ILogTextFormatEntryRef LocalisedStore(std::string_view fmt, FormatArgs params) = 0;
};

/// A display item of the log viewer that mirrors one event. The engine calls it outside its locks.
class ILogEventGuiAdapter {
public:
    virtual ~ILogEventGuiAdapter() = default;
    [[nodiscard]] virtual void* gui_object() const = 0;
    [[nodiscard]] virtual ILogEventRef log_event() const = 0;
    [[nodiscard]] virtual std::shared_ptr<ILogGuiGlobalSetting> global_setting() const = 0;
    [[nodiscard]] virtual std::string StyleLookup() const = 0;
    virtual void set_StyleLookup(std::string_view style) = 0;
    /// `item` changed or, with `appended`, became a child of the adapter's event.
    virtual void update_events(const ILogEventRef& item, bool appended) = 0;
    virtual void delete_events() = 0;
    /// Creates the display items of the event's children.
    virtual void sync_events() = 0;
    virtual void refresh_style() = 0;
};

/// The log viewer's display settings, which its items read.
class ILogGuiGlobalSetting {
public:
    virtual ~ILogGuiGlobalSetting() = default;
    [[nodiscard]] virtual std::string GetLogItemStyleLookup(const ILogEventRef& event) const = 0;
    [[nodiscard]] virtual TLogColor GetLogItemBgColor(const ILogEventRef& event) const = 0;
    [[nodiscard]] virtual std::int32_t events_display_limit() const = 0;
    virtual void set_events_display_limit(std::int32_t limit) = 0;
    [[nodiscard]] virtual bool translated() const = 0;
    virtual void set_translated(bool value) = 0;
    [[nodiscard]] virtual std::int32_t minimum_height() const = 0;
    virtual void set_minimum_height(std::int32_t height) = 0;
};

/// One record of the log.
class ILogEvent {
public:
    virtual ~ILogEvent() = default;

    // Identity and tree.
    /// Unique among the events, groups and contexts of the process; the first has 1.
    [[nodiscard]] virtual std::uint32_t uid() const = 0;
    [[nodiscard]] virtual ILogGroupRef parent() const = 0;
    /// Used by groups: this does not add the event to `group`, but takes it out of its former group.
    virtual void set_parent(const ILogGroupRef& group) = 0;
    [[nodiscard]] virtual std::int32_t depth() const = 0;
    [[nodiscard]] virtual std::uint32_t child_count() const = 0;
    /// True when `group` is null or one of the event's ancestors (by identity).
    [[nodiscard]] virtual bool is_parent(const ILogGroupRef& group) const = 0;
    /// By uid; a root is a child of itself.
    [[nodiscard]] virtual bool is_child_of(const ILogGroupRef& group) const = 0;
    virtual bool have_root(ILogRootRef& root) const = 0;

    // Kind, category, context, file address, tags, colour.
    [[nodiscard]] virtual Tlog_kind log_type() const = 0;
    virtual void set_log_type(Tlog_kind kind) = 0;
    [[nodiscard]] virtual std::string_view log_type_as_text() const = 0;
    [[nodiscard]] virtual std::string category() const = 0;
    /// Moves the event between categories; without the engine's category dictionary nothing changes.
    virtual void set_category(std::string_view category) = 0;
    [[nodiscard]] virtual ILogContextRef context() const = 0;
    virtual void set_context(const ILogContextRef& context) = 0;
    [[nodiscard]] virtual std::string file_uri() const = 0;
    virtual void set_file_uri(std::string_view uri) = 0;
    virtual bool has_uri(std::string& uri) const = 0;
    [[nodiscard]] virtual void* opaque() const = 0;
    virtual void set_opaque(void* value) = 0;
    [[nodiscard]] virtual std::shared_ptr<void> opaque_intf() const = 0;
    virtual void set_opaque_intf(std::shared_ptr<void> value) = 0;
    [[nodiscard]] virtual bool has_color() const = 0;
    virtual bool has_color(TLogColor& color) const = 0;
    virtual void set_color(TLogColor color) = 0;
    virtual void clear_color() = 0;
    [[nodiscard]] virtual std::uint64_t thread_id() const = 0;

    // Times: `when` is local time, ticks come from the high-resolution clock.
    [[nodiscard]] virtual TDateTime when() const = 0;
    [[nodiscard]] virtual std::int64_t ticks() const = 0;
    [[nodiscard]] virtual std::int64_t last_ticks() const = 0;
    [[nodiscard]] virtual TDateTime last_when() const = 0;
    [[nodiscard]] virtual TDateTime when_relative() const = 0;
    [[nodiscard]] virtual TDateTime last_when_relative() const = 0;
    [[nodiscard]] virtual std::int64_t ticks_relative() const = 0;

    // Text lines.
    [[nodiscard]] virtual std::int32_t add_count() const = 0;
    [[nodiscard]] virtual std::string text() const = 0;
    /// Replaces every line by the non-blank lines of `text`, each without its leading blanks.
    virtual void set_text(std::string_view text) = 0;
    [[nodiscard]] virtual std::string translated_text() const = 0;
    [[nodiscard]] virtual TLogTextList text_list() const = 0;
    [[nodiscard]] virtual std::int32_t text_list_count() const = 0;
    [[nodiscard]] virtual bool no_text() const = 0;
    /// The thread's last system error as a line, or null when there is none.
    virtual ILogTextFormatEntryRef add_oserror() = 0;
    virtual ILogTextFormatEntryRef AddLogText(std::string_view txt) = 0;
    /// A line without arguments is never formatted.
    virtual ILogTextFormatEntryRef AddLogText(std::string_view fmt, FormatArgs params) = 0;
    virtual ILogTextFormatEntryRef AddLogText(std::string_view txt, bool value) = 0;
    /// Every line of the event after the append.
    virtual TLogTextList AddLogTextArray(std::span<const ILogTextFormatEntryRef> list) = 0;
    /// The new lines: the title first when it is not empty, then each item behind `list_prefix`.
    virtual TLogTextList AddLogTextArray(std::string_view title, std::span<const std::string> list,
                                         std::string_view list_prefix) = 0;
    virtual TLogTextList AddLogTextArray(std::span<const std::string> list) = 0;
    virtual ILogTextFormatEntryRef InsertLogText(std::string_view txt) = 0;
    virtual ILogTextFormatEntryRef InsertLogText(std::string_view fmt, FormatArgs params) = 0;
    /// The lines behind the three prefixes (by position around the middle line); lines after the first are indented.
    [[nodiscard]] virtual std::string gettextWithIndent(int indent, std::string_view separator,
                                                        std::string_view top_prefix, std::string_view center_prefix,
                                                        std::string_view bottom_prefix) const = 0;
    [[nodiscard]] virtual std::string gettranslatedtextWithIndent(int indent, std::string_view separator,
                                                                  std::string_view top_prefix,
                                                                  std::string_view center_prefix,
                                                                  std::string_view bottom_prefix) const = 0;
    [[nodiscard]] virtual std::vector<std::string> gettextArrayWithIndent(int indent, std::string_view top_prefix,
                                                                          std::string_view center_prefix,
                                                                          std::string_view bottom_prefix) const = 0;
    [[nodiscard]] virtual std::vector<std::string> gettranslatedtextArrayWithIndent(
        int indent, std::string_view top_prefix, std::string_view center_prefix,
        std::string_view bottom_prefix) const = 0;
    /// Expands the placeholders of an event header template for this event.
    [[nodiscard]] virtual std::string preprocess(std::string_view fmt, bool use_width,
                                                 std::string_view line_separator) const = 0;
    /// The text report of the event (and of a group's children with `children`): each record headed by `header`
    /// and indented by `group_indent` spaces a level. An event already in `dupe_check` gives the empty text.
    [[nodiscard]] virtual std::string print(const std::shared_ptr<IDuplicateDictionary<ILogEventRef>>& dupe_check,
                                            int group_indent, std::string_view header, bool localised,
                                            bool children) const = 0;
    /// The same for the events of one category only, without the duplicate test.
    [[nodiscard]] virtual std::string print_category(std::string_view category, int group_indent,
                                                     std::string_view header, bool localised, bool children) const = 0;

    // Ready-made reports, each a fixed series of lines.
    /// The program's arguments; one that contains `hide_if_contains` (any case) shows as stars.
    virtual void add_commandline(std::string_view hide_if_contains) = 0;
    virtual void add_cpu() = 0;
    virtual void add_memory() = 0;
    virtual void add_startup_info() = 0;
    /// Names the fault, keeps both records as the event's extra data and makes the event `LK_EXCEPTION`.
    virtual void add_exception(const Exception_info& info) = 0;
    /// The class and message of `error`, then `txt` when it is not empty; the kind stays.
    virtual void add_exception(const std::exception& error, std::string_view txt) = 0;

    // Stopwatch.
    virtual void chrono_start() = 0;
    virtual void chrono_stop() = 0;
    virtual void chrono_reset() = 0;
    [[nodiscard]] virtual std::int64_t chrono_elapsed_ticks() const = 0;
    [[nodiscard]] virtual double chrono_percent() const = 0;

    // Repeats, commit.
    [[nodiscard]] virtual std::uint32_t repeat_count() const = 0;
    /// True when `new_event` is another event equal to this one; with `update_counter` this one counts it.
    virtual bool check_repeat(const ILogEventRef& new_event, bool update_counter) = 0;
    /// FNV-1a of `event_key` in UTF-16LE.
    [[nodiscard]] virtual std::int32_t event_hash() const = 0;
    /// What makes two events equal: class, kind, thread, texts, category and context.
    [[nodiscard]] virtual std::string event_key() const = 0;
    virtual void set_repeat(std::uint32_t count, std::int64_t last_tick) = 0;
    virtual void set_repeat(std::uint32_t count, TDateTime duration) = 0;
    /// Hands the event to every registered dispatcher, again on every call; answers the number of calls so far.
    virtual std::int32_t commit() = 0;
    /// Commits when the event was never committed (a group seals its children first); true when it did so.
    virtual bool seal() = 0;
    [[nodiscard]] virtual bool is_sealed() const = 0;
    /// Loaded from a file: dispatchers never see it and it belongs to no category of the process.
    [[nodiscard]] virtual bool is_loaded() const = 0;

    // The viewer's display item.
    virtual void register_gui_adapter(const ILogEventGuiAdapterRef& adapter) = 0;
    virtual bool have_gui_adapter(ILogEventGuiAdapterRef& adapter) const = 0;
    /// The event's item, after asking the nearest ancestor's item to create its children's items when needed;
    /// false when no ancestor has one or a `sync_events` brings none nearer.
    virtual bool load_gui_adapter(ILogEventGuiAdapterRef& adapter) = 0;
};

/// What loaders use to put events read from a file back in their places.
class ILogReconnect : public virtual ILogEvent {
public:
    virtual bool group_connect(const ILogRootRef& root) = 0;
    /// Takes the content of `event` when it has this event's uid.
    virtual bool event_update(const ILogEventRef& event) = 0;
};

/// An event that holds child events and groups.
class ILogGroup : public virtual ILogEvent {
public:
    /// Raises `EListError` for an index outside the children.
    [[nodiscard]] virtual ILogEventRef getchild(std::int32_t index) const = 0;
    [[nodiscard]] virtual TLogEventList child_list() const = 0;
    [[nodiscard]] virtual ILogEventRef last_event() const = 0;
    [[nodiscard]] virtual Tlog_kinds discard() const = 0;
    virtual void set_discard(Tlog_kinds kinds) = 0;
    [[nodiscard]] virtual std::string footer() const = 0;
    virtual void set_footer(std::string_view footer) = 0;
    [[nodiscard]] virtual std::string header() const = 0;
    virtual void set_header(std::string_view header) = 0;
    /// Raises `EListError` for an index outside the sub-group index.
    [[nodiscard]] virtual ILogGroupRef group_at(std::int32_t index) const = 0;
    [[nodiscard]] virtual std::int32_t group_count() const = 0;
    [[nodiscard]] virtual std::vector<ILogGroupRef> group_list() const = 0;
    [[nodiscard]] virtual std::string group_id() const = 0;
    /// The ids from the root down, joined by ".".
    [[nodiscard]] virtual std::string path() const = 0;
    [[nodiscard]] virtual bool started() const = 0;
    [[nodiscard]] virtual bool can_add(Tlog_kind kind) const = 0;
    /// Detaches the children; former sub-groups keep theirs.
    virtual void clear_entries() = 0;
    /// Empties the whole subtree.
    virtual void clear() = 0;
    /// How many of its newest plain events the group keeps once they are committed: older committed events leave
    /// the group and their category, and live on only while something else holds them, such as a dispatcher that
    /// has yet to write them. Sub-groups and events never committed stay. It applies to the sub-groups too, those
    /// added later included. Nothing, the default, keeps every event, as a viewer of the tree needs.
    virtual void set_kept_events(std::optional<std::uint32_t> count) = 0;

    // The adding family. Those without `le` commit what they add; the others hand the event back uncommitted (a
    // refused one detached). All answer whether the group accepts the kind.
    virtual bool AddLog(Tlog_kind kind, std::string_view txt, std::string_view category) = 0;
    virtual bool AddLog(Tlog_kind kind, std::string_view txt, const ILogContextRef& context,
                        std::string_view category) = 0;
    virtual bool AddLog(Tlog_kind kind, std::span<const ILogTextFormatEntryRef> list, std::string_view category) = 0;
    virtual bool AddLog(Tlog_kind kind, std::span<const ILogTextFormatEntryRef> list, const ILogContextRef& context,
                        std::string_view category) = 0;
    virtual bool AddLog(Tlog_kind kind, std::string_view fmt, FormatArgs params, std::string_view category) = 0;
    virtual bool AddLog(Tlog_kind kind, std::string_view fmt, FormatArgs params, const ILogContextRef& context,
                        std::string_view category) = 0;
    virtual bool AddLog(Tlog_kind kind, std::string_view fmt, bool value, std::string_view category) = 0;
    virtual bool AddLog(Tlog_kind kind, std::string_view fmt, bool value, const ILogContextRef& context,
                        std::string_view category) = 0;
    virtual bool AddLogWithArray(Tlog_kind kind, std::string_view title, std::span<const std::string> values,
                                 std::string_view category) = 0;
    virtual bool AddLogWithArray(Tlog_kind kind, std::string_view title, std::span<const std::string> values,
                                 const ILogContextRef& context, std::string_view category) = 0;
    /// An event that happened at tick `time_stamp` on thread `thread_id` (0: this one), folded `repeat` times until
    /// `end_time_stamp`.
    virtual bool AddLogDefered(Tlog_kind kind, std::string_view txt, std::int64_t time_stamp, std::int32_t thread_id,
                               std::int32_t repeat, std::int64_t end_time_stamp, const ILogContextRef& context,
                               std::string_view category) = 0;
    virtual bool AddLog(ILogEventRef& le, Tlog_kind kind, std::string_view txt, std::string_view category) = 0;
    virtual bool AddLog(ILogEventRef& le, Tlog_kind kind, std::string_view txt, const ILogContextRef& context,
                        std::string_view category) = 0;
    virtual bool AddLog(ILogEventRef& le, Tlog_kind kind, std::span<const ILogTextFormatEntryRef> list,
                        std::string_view category) = 0;
    virtual bool AddLog(ILogEventRef& le, Tlog_kind kind, std::span<const ILogTextFormatEntryRef> list,
                        const ILogContextRef& context, std::string_view category) = 0;
    virtual bool AddLog(ILogEventRef& le, Tlog_kind kind, std::string_view fmt, FormatArgs params,
                        std::string_view category) = 0;
    virtual bool AddLog(ILogEventRef& le, Tlog_kind kind, std::string_view fmt, FormatArgs params,
                        const ILogContextRef& context, std::string_view category) = 0;
    virtual bool AddLog(ILogEventRef& le, Tlog_kind kind, std::string_view fmt, bool value,
                        std::string_view category) = 0;
    virtual bool AddLog(ILogEventRef& le, Tlog_kind kind, std::string_view fmt, bool value,
                        const ILogContextRef& context, std::string_view category) = 0;
    virtual bool AddLogDefered(ILogEventRef& le, Tlog_kind kind, std::string_view txt, std::int64_t time_stamp,
                               std::int32_t thread_id, std::int32_t repeat, std::int64_t end_time_stamp,
                               const ILogContextRef& context, std::string_view category) = 0;

    // A category given as a literal must not turn into the Boolean of the check-mark forms.
    bool AddLog(Tlog_kind kind, std::string_view txt, const char* category = "") {
        return AddLog(kind, txt, std::string_view(category));
    }
    bool AddLog(Tlog_kind kind, std::string_view txt, const ILogContextRef& context, const char* category) {
        return AddLog(kind, txt, context, std::string_view(category));
    }
    bool AddLog(ILogEventRef& le, Tlog_kind kind, std::string_view txt, const char* category = "") {
        return AddLog(le, kind, txt, std::string_view(category));
    }
    bool AddLog(Tlog_kind kind, std::string_view fmt, FormatArgs params, const char* category = "") {
        return AddLog(kind, fmt, params, std::string_view(category));
    }
    bool AddLog(ILogEventRef& le, Tlog_kind kind, std::string_view fmt, FormatArgs params, const char* category = "") {
        return AddLog(le, kind, fmt, params, std::string_view(category));
    }

    /// "txt : SUCCESS" or "txt : FAILED" as `success_kind` or `failed_kind`, with the system error on failure when
    /// asked; committed.
    virtual bool AddResultLog(std::string_view txt, bool success, bool add_syserror, std::string_view category,
                              Tlog_kind success_kind, Tlog_kind failed_kind) = 0;
    /// The text, then "Result: SUCCESS" or "Result: FAILED".
    virtual bool AddResultLog(std::string_view txt, bool success, const ILogContextRef& context, bool add_syserror,
                              std::string_view category, Tlog_kind success_kind, Tlog_kind failed_kind) = 0;
    /// Finishes an event from `new_event(LK_UNDEFINED)`: gives it its kind and result line, adds and commits it.
    virtual bool AddResultLog(const ILogEventRef& le, bool success, bool add_syserror, Tlog_kind success_kind,
                              Tlog_kind failed_kind) = 0;
    virtual bool AddResultLog(ILogEventRef& le, std::string_view txt, bool success, bool add_syserror,
                              std::string_view category, Tlog_kind success_kind, Tlog_kind failed_kind) = 0;
    virtual bool AddResultLog(ILogEventRef& le, std::string_view txt, bool success, const ILogContextRef& context,
                              bool add_syserror, std::string_view category, Tlog_kind success_kind,
                              Tlog_kind failed_kind) = 0;

    /// True when the group existed; with `or_add` a missing one is created (and answered false).
    virtual bool find_group(std::string_view group_path, ILogGroupRef& group, bool or_add) = 0;
    virtual bool find_group(std::uint32_t uid, ILogGroupRef& group) = 0;
    /// Once: the expanded header becomes a decoration event inside the group.
    virtual void start() = 0;
    /// Ends a started group with its footer, recommits its children and stops its sub-groups.
    virtual void stop() = 0;
    /// Orders the children by creation tick.
    virtual void sort(bool recursive) = 0;
    /// A pending event of a refused kind (`LK_UNDEFINED` always) belongs to no group.
    virtual ILogEventRef new_event(Tlog_kind kind) = 0;
    /// Answers the item, or the earlier event it was folded into.
    virtual ILogEventRef item_add(const ILogEventRef& item, bool allow_duplicate) = 0;
    virtual ILogGroupRef new_group(std::string_view name) = 0;
    /// Reads a binary or a text log into this group; the first 16 bytes tell which.
    virtual bool LoadFromFile(std::string_view file_name) = 0;
    /// Reads a binary or a text log from `stream` into this group, whose id becomes `name`.
    virtual bool LoadFromData(TStream& stream, std::string_view name) = 0;
    /// The older text logs are not read: always false.
    virtual bool LegacyLoadFromText(TStream& stream) = 0;
    [[nodiscard]] virtual std::int32_t event_index(const ILogEventRef& event) const = 0;
    [[nodiscard]] virtual std::int32_t group_index(const ILogGroupRef& group) const = 0;
    virtual bool event_remove(const ILogEventRef& event) = 0;

    // Reports as new events of a fixed kind; a group that refuses the kind hands back the filled event detached.
    virtual ILogEventRef AddCpuLog(bool and_commit) = 0;
    virtual ILogEventRef AddmemoryLog(bool and_commit) = 0;
    virtual ILogEventRef AddStartupInfoLog(bool and_commit) = 0;
    virtual ILogEventRef AddCommandlineLog(std::string_view hide_if_contains, bool and_commit) = 0;
    virtual ILogEventRef AddExceptionLog(const std::exception& error, std::string_view txt, bool and_commit) = 0;
    virtual ILogEventRef AddExceptionLog(const Exception_info& info, bool and_commit) = 0;
    virtual ILogEventRef AddOsErrorLog(bool and_commit) = 0;

    // Storage.
    /// The objects a file of this group holds after the group itself, each group before its children.
    [[nodiscard]] virtual std::vector<ILogSaverRef> list_savers(std::int32_t depth) const = 0;
    /// The binary log, or with `binary_format` false the JSON log. False when the file cannot be opened.
    virtual bool SaveToFile(std::string_view target_path, bool binary_format) = 0;

    // The viewer's queries.
    /// The direct children first, then each sub-group's selection; `stop_at` ends a group's own list.
    [[nodiscard]] virtual TLogEventList select(Tlog_kinds sel_discard, const ILogEventRef& stop_at,
                                               bool with_file_uri) const = 0;
    [[nodiscard]] virtual std::vector<ILogEventGuiAdapterRef> select_gui(Tlog_kinds sel_include,
                                                                         std::int32_t depth) const = 0;
    /// The first event in tree order after the ticks of `event` (all when null) of an included kind.
    virtual bool select_next(ILogEventRef& event, Tlog_kinds sel_include) const = 0;
    /// The last direct child whose kind is `min_kind` or more severe (decorations and groups always qualify).
    virtual bool select_last(ILogEventRef& event, Tlog_kind min_kind) const = 0;
    /// The JSON list of the files that events refer to; the number of such events, -1 when it cannot be written.
    virtual std::int32_t write_external_filelist(std::string_view target_path, Tlog_kind min_kind) const = 0;
};

class ILogContextDictionary;

/// The top of a log tree: what the whole tree shares.
class ILogRoot : public virtual ILogGroup {
public:
    [[nodiscard]] virtual std::shared_ptr<ILogContextDictionary> context_dictionary() const = 0;
    [[nodiscard]] virtual std::int32_t group_indent() const = 0;
    /// Kept within 0 to 16.
    virtual void set_group_indent(std::int32_t indent) = 0;
    [[nodiscard]] virtual TLogFormatSettings format_settings() const = 0;
    virtual void set_format_settings(const TLogFormatSettings& settings) = 0;
    [[nodiscard]] virtual std::string check_string(ECheckValue value) const = 0;
    virtual void set_check_string(ECheckValue value, std::string_view symbol) = 0;
};

/// A sink of committed events with its own writer thread.
class ILogDispatcher {
public:
    virtual ~ILogDispatcher() = default;
    [[nodiscard]] virtual Tlog_kinds ignored_kinds() const = 0;
    virtual void set_ignored_kinds(Tlog_kinds kinds) = 0;
    /// Kinds that start the writer; empty means every kind.
    [[nodiscard]] virtual Tlog_kinds trigger_kinds() const = 0;
    virtual void set_trigger_kinds(Tlog_kinds kinds) = 0;
    [[nodiscard]] virtual std::uint32_t dispatched_count() const = 0;
    /// Only events below this group are accepted; null accepts every event.
    [[nodiscard]] virtual ILogGroupRef root() const = 0;
    virtual bool push_event(const ILogEventRef& event) = 0;
    virtual bool push_group(const ILogGroupRef& group) = 0;
    virtual bool push_category(const ILogCategoryRef& category) = 0;
    virtual bool push_context(const ILogContextRef& context) = 0;
    /// Returns once every event pushed before the call is written, or the dispatcher has stopped.
    virtual void flush() = 0;
    /// With `flush` the writer first writes what is queued; unless `async`, the call waits for the writer's end.
    virtual void shutdown(bool flush, bool async) = 0;
    /// Appends the files that the dispatcher writes; false when it writes none.
    virtual bool used_filelist(std::vector<std::string>& list) const = 0;
};

class ILogEventNotifySink {
public:
    virtual ~ILogEventNotifySink() = default;
    virtual void notify_event(const ILogEventRef& event) = 0;
};

/// A named object that events point to; its prefix is what the text log prints for it.
class ILogContext {
public:
    virtual ~ILogContext() = default;
    [[nodiscard]] virtual std::uint32_t uid() const = 0;
    [[nodiscard]] virtual std::string category() const = 0;
    [[nodiscard]] virtual std::string name() const = 0;
    [[nodiscard]] virtual std::string prefix() const = 0;
    virtual void set_category(std::string_view value) = 0;
    virtual void set_name(std::string_view value) = 0;
    virtual void set_prefix(std::string_view value) = 0;
    /// FNV-1a of category, name and prefix (UTF-16LE), then the pointers and thread ids.
    [[nodiscard]] virtual std::int32_t state_hash() const = 0;
    virtual bool add_opaque(const void* opaque) = 0;
    virtual bool add_thread(std::uint32_t thread_id) = 0;
    /// Forgets the pointers and threads; the texts stay.
    virtual void clear() = 0;
    [[nodiscard]] virtual bool find_opaque(const void* opaque) const = 0;
    [[nodiscard]] virtual bool find_thread_id(std::uint32_t thread_id) const = 0;
    /// True when the context is limited to no thread or to the calling one.
    [[nodiscard]] virtual bool allowed_thread() const = 0;
};

/// The contexts of one tree, keyed by uid.
class ILogContextDictionary {
public:
    virtual ~ILogContextDictionary() = default;
    [[nodiscard]] virtual std::int32_t Count() const = 0;
    [[nodiscard]] virtual std::vector<ILogContextRef> ToArray() const = 0;
    virtual bool add(const ILogContextRef& item) = 0;
    virtual bool remove(const ILogContextRef& item) = 0;
    virtual void clear() = 0;
    virtual bool find(const void* opaque, ILogContextRef& context) const = 0;
    /// With `or_add` a missing name gets a new context, announced to the dispatchers (and answered false).
    virtual bool find(std::string_view name, ILogContextRef& context, bool or_add) = 0;
    /// Whether this object or one of equal state is registered; with `or_add` it is added when not.
    /// Raises `ELogEngineException` when another context of another state holds its uid.
    virtual bool find(const ILogContextRef& context, bool or_add) = 0;
    virtual bool find(std::uint32_t uid, ILogContextRef& context) const = 0;
};

/// The events that bear one category name.
class ILogCategory {
public:
    virtual ~ILogCategory() = default;
    [[nodiscard]] virtual std::uint32_t uid() const = 0;
    [[nodiscard]] virtual std::string name() const = 0;
    /// In the order they entered.
    [[nodiscard]] virtual TLogEventList events() const = 0;
    [[nodiscard]] virtual bool contains(const ILogEventRef& event) const = 0;
    virtual bool add(const ILogEventRef& event) = 0;
    virtual bool remove(const ILogEventRef& event) = 0;
    virtual void clear() = 0;
};

/// The categories of the process, keyed by name.
class IlogCategoryDictionary {
public:
    virtual ~IlogCategoryDictionary() = default;
    [[nodiscard]] virtual std::int32_t count() const = 0;
    [[nodiscard]] virtual TLogEventList Getevents(std::string_view category_name) const = 0;
    [[nodiscard]] virtual std::vector<ILogCategoryRef> ToArray() const = 0;
    virtual ILogCategoryRef add_event(std::string_view category, const ILogEventRef& event) = 0;
    virtual bool remove_event(std::string_view category, const ILogEventRef& event) = 0;
    /// Moves `event` from `old_cat` to `new_cat` (a new category is announced to the dispatchers); false when the
    /// two names are equal.
    virtual bool update_event(const ILogEventRef& event, std::string_view old_cat, std::string_view new_cat,
                              ILogCategoryRef& cat) = 0;
    virtual ILogCategoryRef add_category(std::string_view name, std::uint32_t id) = 0;
    virtual void clear() = 0;
    virtual bool find(std::string_view name, ILogCategoryRef& category, bool or_add) = 0;
    virtual bool find(std::uint32_t uid, ILogCategoryRef& category) const = 0;
};

/// The process's root group; null until the engine starts. Written only at start and end.
[[nodiscard]] ILogGroupRef global_log_root();
void set_global_log_root(ILogGroupRef root);
[[nodiscard]] std::shared_ptr<IlogCategoryDictionary> global_category_dictionary();
void set_global_category_dictionary(std::shared_ptr<IlogCategoryDictionary> dictionary);

/// Into the process's root, uncommitted; false without a root.
bool add_global_log_event(ILogEventRef& le, Tlog_kind kind, std::string_view text, std::string_view category = {});
bool add_global_log_event_fmt(ILogEventRef& le, Tlog_kind kind, std::string_view fmt, FormatArgs params,
                              std::string_view category = {});
/// The same, committed.
bool add_global_log(Tlog_kind kind, std::string_view text, std::string_view category = {});
bool add_global_log_fmt(Tlog_kind kind, std::string_view fmt, FormatArgs params, std::string_view category = {});

ZORV_EXCEPTION(EListError, Exception);

/// A failure that concerns one log object, which it carries; the binary log writers raise it.
class ELogEngineException : public Exception {
public:
    template <class Object>
    ELogEngineException(const std::shared_ptr<Object>& log_object, const std::string& text)
        : Exception(text), flog_object(log_object) {
        if constexpr (std::is_polymorphic_v<Object>) {
            flog_category = std::dynamic_pointer_cast<ILogCategory>(log_object);
            flog_context = std::dynamic_pointer_cast<ILogContext>(log_object);
            flog_text_format_entry = std::dynamic_pointer_cast<ILogTextFormatEntry>(log_object);
            flog_group = std::dynamic_pointer_cast<ILogGroup>(log_object);
            flog_root = std::dynamic_pointer_cast<ILogRoot>(log_object);
            flog_event = std::dynamic_pointer_cast<ILogEvent>(log_object);
        }
    }
    template <class Object>
    ELogEngineException(const std::shared_ptr<Object>& log_object, std::string_view fmt, FormatArgs args)
        : ELogEngineException(log_object, vformat_text(fmt, args)) {}

    /// The carried object, or null.
    [[nodiscard]] const std::shared_ptr<void>& log_object() const noexcept { return flog_object; }
    /// The carried object seen through one interface; null when it has not that interface.
    [[nodiscard]] const ILogCategoryRef& log_category() const noexcept { return flog_category; }
    [[nodiscard]] const ILogContextRef& log_context() const noexcept { return flog_context; }
    [[nodiscard]] const ILogTextFormatEntryRef& log_text_format_entry() const noexcept {
        return flog_text_format_entry;
    }
    [[nodiscard]] const ILogGroupRef& log_group() const noexcept { return flog_group; }
    [[nodiscard]] const ILogRootRef& log_root() const noexcept { return flog_root; }
    [[nodiscard]] const ILogEventRef& log_event() const noexcept { return flog_event; }

private:
    std::shared_ptr<void> flog_object;
    ILogCategoryRef flog_category;
    ILogContextRef flog_context;
    ILogTextFormatEntryRef flog_text_format_entry;
    ILogGroupRef flog_group;
    ILogRootRef flog_root;
    ILogEventRef flog_event;
};

/// The base of every class that owns a log group. It has no lock: its group is set up by the code that creates it,
/// before other threads use it. Its group is sealed when it is destroyed, unless that group is the process's root.
class TInterfacedObjectWithLog : public IObjectWithLog {
public:
    TInterfacedObjectWithLog() = default;
    TInterfacedObjectWithLog(const TInterfacedObjectWithLog&) = delete;
    TInterfacedObjectWithLog& operator=(const TInterfacedObjectWithLog&) = delete;
    ~TInterfacedObjectWithLog() override;

    [[nodiscard]] ILogGroupRef log_group() const override { return Flog_group; }
    /// Attaches `group` only when the object has none.
    void set_log_group(const ILogGroupRef& group);

    /// Finds or makes the group "." + `group_id` below `parent` (the process's root when null) and keeps it. True
    /// when it was made (and committed); false when it existed, when the object had a group already, or when there
    /// is neither parent nor root (the object then stays without group).
    bool log_group_init(std::string_view group_id, const ILogGroupRef& parent);
    /// The same; `group` is the object's group afterwards in every case.
    bool log_group_init(ILogGroupRef& group, std::string_view group_id, const ILogGroupRef& parent) override;
    /// Uses the object's class name as the id.
    bool log_group_init(ILogGroupRef& group, const ILogGroupRef& parent) override;
    bool have_log_group(ILogGroupRef& group) const override;
    bool log_group_assign(const ILogGroupRef& source, ELogGroupAssignMode mode) override;
    bool log_group_assign(const std::shared_ptr<IObjectWithLog>& source, ELogGroupAssignMode mode) override;

    /// Whether the object keeps an event of `kind` in `category`. Every `AddLog` form asks first, before it makes
    /// or formats anything, and a refused event costs that question alone; the base keeps every event.
    [[nodiscard]] virtual bool log_wanted(Tlog_kind kind, std::string_view category);

    /// Committed at once; every form then calls `log_notify`.
    virtual bool AddLog(Tlog_kind kind, std::string_view text, std::string_view category = {});
    virtual bool AddLog(Tlog_kind kind, std::string_view format, FormatArgs params, std::string_view category = {});
    /// Uncommitted, for the caller to complete.
    virtual bool AddLog(ILogEventRef& le, Tlog_kind kind, std::string_view text, std::string_view category = {});
    virtual bool AddLog(ILogEventRef& le, Tlog_kind kind, std::string_view format, FormatArgs params,
                        std::string_view category = {});
    bool AddLog(Tlog_kind kind, std::string_view text, const char* category) {
        return AddLog(kind, text, std::string_view(category));
    }
    bool AddLog(ILogEventRef& le, Tlog_kind kind, std::string_view text, const char* category) {
        return AddLog(le, kind, text, std::string_view(category));
    }
    // The contract's forms, which name the category by its object.
    bool AddLog(Tlog_kind kind, std::string_view text, const ILogCategoryRef& category) override;
    bool AddLog(Tlog_kind kind, std::string_view format, FormatArgs params, const ILogCategoryRef& category) override;
    bool AddLog(ILogEventRef& le, Tlog_kind kind, std::string_view text, const ILogCategoryRef& category) override;
    bool AddLog(ILogEventRef& le, Tlog_kind kind, std::string_view format, FormatArgs params,
                const ILogCategoryRef& category) override;

    /// The group's report; with `html` escaped for a dialog, each line feed made "<br>". Empty without group.
    [[nodiscard]] std::string log_generate_report(bool html) const override;

protected:
    /// Called after every `AddLog`, also when it failed.
    virtual void log_notify(Tlog_kind kind, std::string_view text, FormatArgs params, std::string_view category);

    ILogGroupRef Flog_group;
};

/// Turns a group's report into HTML text: `&`, `<`, `>` and `"` escaped, each line feed "<br>".
[[nodiscard]] std::string log_report_to_html(std::string_view report);

}  // namespace zorv
