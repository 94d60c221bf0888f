#pragma once

// The inner nodes of the log tree, and its root.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/log/log_objects.event.hpp"

namespace zorv {

/// A log event of kind `LK_GROUP` with an ordered list of children. Lock order is parent before child; the group
/// never holds its lock while it sets a child's parent, calls a GUI item or commits, except while it clears.
class TLogGroup : public TLogEvent, public virtual ILogGroup {
public:
    struct Defered {};
    /// Refuses `LK_DEBUG` until `discard` is changed.
    explicit TLogGroup(std::string_view group_id);
    /// At the known date `when`, with a new GUID as id; for the readers of stored logs.
    TLogGroup(Defered, TDateTime when);

    [[nodiscard]] static std::shared_ptr<TLogGroup> Create(std::string_view group_id);

    using ILogGroup::AddLog;

    [[nodiscard]] std::uint32_t child_count() const override;
    [[nodiscard]] std::int64_t chrono_elapsed_ticks() const override;
    std::int32_t commit() override;
    bool seal() override;
    bool group_connect(const ILogRootRef& root) override;
    void Assign(const ILogEventRef& source) override;
    [[nodiscard]] std::string_view class_name() const override { return "TLogGroup"; }

    [[nodiscard]] ILogEventRef getchild(std::int32_t index) const override;
    [[nodiscard]] TLogEventList child_list() const override;
    [[nodiscard]] ILogEventRef last_event() const override;
    [[nodiscard]] Tlog_kinds discard() const override;
    void set_discard(Tlog_kinds kinds) override;
    [[nodiscard]] std::string footer() const override;
    void set_footer(std::string_view footer) override;
    [[nodiscard]] std::string header() const override;
    void set_header(std::string_view header) override;
    [[nodiscard]] ILogGroupRef group_at(std::int32_t index) const override;
    [[nodiscard]] std::int32_t group_count() const override;
    [[nodiscard]] std::vector<ILogGroupRef> group_list() const override;
    [[nodiscard]] std::string group_id() const override { return Nmgroup_id; }
    [[nodiscard]] std::string path() const override;
    [[nodiscard]] bool started() const override { return FStarted.load() != 0; }
    [[nodiscard]] bool can_add(Tlog_kind kind) const override;
    void clear_entries() override;
    void clear() override;
    void set_kept_events(std::optional<std::uint32_t> count) override;

    bool AddLog(Tlog_kind kind, std::string_view txt, std::string_view category) override;
    bool AddLog(Tlog_kind kind, std::string_view txt, const ILogContextRef& context,
                std::string_view category) override;
    bool AddLog(Tlog_kind kind, std::span<const ILogTextFormatEntryRef> list, std::string_view category) override;
    bool AddLog(Tlog_kind kind, std::span<const ILogTextFormatEntryRef> list, const ILogContextRef& context,
                std::string_view category) override;
    bool AddLog(Tlog_kind kind, std::string_view fmt, FormatArgs params, std::string_view category) override;
    bool AddLog(Tlog_kind kind, std::string_view fmt, FormatArgs params, const ILogContextRef& context,
                std::string_view category) override;
    bool AddLog(Tlog_kind kind, std::string_view fmt, bool value, std::string_view category) override;
    bool AddLog(Tlog_kind kind, std::string_view fmt, bool value, const ILogContextRef& context,
                std::string_view category) override;
    bool AddLogWithArray(Tlog_kind kind, std::string_view title, std::span<const std::string> values,
                         std::string_view category) override;
    bool AddLogWithArray(Tlog_kind kind, std::string_view title, std::span<const std::string> values,
                         const ILogContextRef& context, std::string_view category) override;
    bool AddLogDefered(Tlog_kind kind, std::string_view txt, std::int64_t time_stamp, std::int32_t thread_id,
                       std::int32_t repeat, std::int64_t end_time_stamp, const ILogContextRef& context,
                       std::string_view category) override;
    bool AddLog(ILogEventRef& le, Tlog_kind kind, std::string_view txt, std::string_view category) override;
    bool AddLog(ILogEventRef& le, Tlog_kind kind, std::string_view txt, const ILogContextRef& context,
                std::string_view category) override;
    bool AddLog(ILogEventRef& le, Tlog_kind kind, std::span<const ILogTextFormatEntryRef> list,
                std::string_view category) override;
    bool AddLog(ILogEventRef& le, Tlog_kind kind, std::span<const ILogTextFormatEntryRef> list,
                const ILogContextRef& context, std::string_view category) override;
    bool AddLog(ILogEventRef& le, Tlog_kind kind, std::string_view fmt, FormatArgs params,
                std::string_view category) override;
    bool AddLog(ILogEventRef& le, Tlog_kind kind, std::string_view fmt, FormatArgs params,
                const ILogContextRef& context, std::string_view category) override;
    bool AddLog(ILogEventRef& le, Tlog_kind kind, std::string_view fmt, bool value, std::string_view category) override;
    bool AddLog(ILogEventRef& le, Tlog_kind kind, std::string_view fmt, bool value, const ILogContextRef& context,
                std::string_view category) override;
    bool AddLogDefered(ILogEventRef& le, Tlog_kind kind, std::string_view txt, std::int64_t time_stamp,
                       std::int32_t thread_id, std::int32_t repeat, std::int64_t end_time_stamp,
                       const ILogContextRef& context, std::string_view category) override;

    bool AddResultLog(std::string_view txt, bool success, bool add_syserror, std::string_view category,
                      Tlog_kind success_kind, Tlog_kind failed_kind) override;
    bool AddResultLog(std::string_view txt, bool success, const ILogContextRef& context, bool add_syserror,
                      std::string_view category, Tlog_kind success_kind, Tlog_kind failed_kind) override;
    bool AddResultLog(const ILogEventRef& le, bool success, bool add_syserror, Tlog_kind success_kind,
                      Tlog_kind failed_kind) override;
    bool AddResultLog(ILogEventRef& le, std::string_view txt, bool success, bool add_syserror,
                      std::string_view category, Tlog_kind success_kind, Tlog_kind failed_kind) override;
    bool AddResultLog(ILogEventRef& le, std::string_view txt, bool success, const ILogContextRef& context,
                      bool add_syserror, std::string_view category, Tlog_kind success_kind,
                      Tlog_kind failed_kind) override;

    bool find_group(std::string_view group_path, ILogGroupRef& group, bool or_add) override;
    bool find_group(std::uint32_t uid, ILogGroupRef& group) override;
    void start() override;
    void stop() override;
    void sort(bool recursive) override;
    ILogEventRef new_event(Tlog_kind kind) override;
    ILogEventRef item_add(const ILogEventRef& item, bool allow_duplicate) override;
    ILogGroupRef new_group(std::string_view name) override;
    bool LoadFromFile(std::string_view file_name) override;
    bool LoadFromData(TStream& stream, std::string_view name) override;
    bool LegacyLoadFromText(TStream& stream) override;
    [[nodiscard]] std::int32_t event_index(const ILogEventRef& event) const override;
    [[nodiscard]] std::int32_t group_index(const ILogGroupRef& group) const override;
    bool event_remove(const ILogEventRef& event) override;

    /// Rebuilds the events of a text log below this group, whose id becomes `name`. The objects read are sealed
    /// and marked loaded: dispatchers never see them.
    virtual bool LoadFromText(TStream& stream, std::string_view name);
    /// Appends a loaded child without folding or looking for it among the children.
    void append_loaded(const ILogEventRef& item);
    /// Takes the texts, fields and children of a tree read from a file; the children are re-parented and announced to
    /// the group's GUI item.
    void take_loaded(TLogGroup& source);

    ILogEventRef AddCpuLog(bool and_commit) override;
    ILogEventRef AddmemoryLog(bool and_commit) override;
    ILogEventRef AddStartupInfoLog(bool and_commit) override;
    ILogEventRef AddCommandlineLog(std::string_view hide_if_contains, bool and_commit) override;
    ILogEventRef AddExceptionLog(const std::exception& error, std::string_view txt, bool and_commit) override;
    ILogEventRef AddExceptionLog(const Exception_info& info, bool and_commit) override;
    ILogEventRef AddOsErrorLog(bool and_commit) override;

    [[nodiscard]] std::vector<ILogSaverRef> list_savers(std::int32_t depth) const override;
    bool SaveToFile(std::string_view target_path, bool binary_format) override;
    [[nodiscard]] std::uint32_t block_id() const override;

    [[nodiscard]] TLogEventList select(Tlog_kinds sel_discard, const ILogEventRef& stop_at,
                                       bool with_file_uri) const override;
    [[nodiscard]] std::vector<ILogEventGuiAdapterRef> select_gui(Tlog_kinds sel_include,
                                                                 std::int32_t depth) const override;
    bool select_next(ILogEventRef& event, Tlog_kinds sel_include) const override;
    bool select_last(ILogEventRef& event, Tlog_kind min_kind) const override;
    std::int32_t write_external_filelist(std::string_view target_path, Tlog_kind min_kind) const override;

protected:
    [[nodiscard]] ILogGroupRef self_group() const;
    /// The steps that every member of the adding family shares.
    struct AddRequest {
        Tlog_kind kind;
        const ILogContextRef* context = nullptr;
        std::string_view category;
        bool defered = false;
        std::int64_t time_stamp = 0;
        std::int32_t thread_id = 0;
        std::int32_t repeat = 0;
        std::int64_t end_time_stamp = 0;
    };
    template <class Fill>
    bool add_common(ILogEventRef* le, const AddRequest& request, Fill&& fill);
    bool add_result(ILogEventRef* le, std::string_view txt, bool success, const ILogContextRef* context,
                    bool add_syserror, std::string_view category, Tlog_kind success_kind, Tlog_kind failed_kind);
    void add_decoration(std::string_view text);
    /// The steps every report wrapper shares: a new event of `kind`, filled, then added and committed when accepted.
    template <class Fill>
    ILogEventRef add_report(Tlog_kind kind, bool and_commit, Fill&& fill);
    void write_fields(TStream& stream) const override;
    void read_fields(TStream& stream) override;
    void json_fields(JsonObject& target) const override;
    void read_json_fields(const JsonObject& source) override;
    void select_into(TLogEventList& result, Tlog_kinds sel_discard, const ILogEventRef& stop_at,
                     bool with_file_uri) const;

    std::string Nmgroup_id;
    std::atomic<std::int32_t> FStarted = 0;
    std::atomic<bool> FClearing = false;
    Tlog_kinds Fdiscard{LK_DEBUG};
    std::string Fheader;
    std::string Ffooter;
    std::vector<ILogGroupRef> FLoggroups;
    TLogEventList FLogEvents;
    std::optional<std::uint32_t> Fkept;
    /// The number of children at which the committed events beyond the kept ones leave next.
    std::size_t Fnext_trim = 0;

private:
    /// Under the write lock: the committed plain events older than the kept ones, taken out of the children.
    [[nodiscard]] TLogEventList take_forgotten_locked();
    /// Takes the events taken out of the children out of their categories too.
    static void forget(const TLogEventList& forgotten);
};

/// The root of a log tree: what the whole tree shares.
class TLogRoot final : public TLogGroup, public virtual ILogRoot {
public:
    TLogRoot();
    [[nodiscard]] static std::shared_ptr<TLogRoot> Create();

    [[nodiscard]] std::string_view class_name() const override { return "TLogRoot"; }
    void Assign(const ILogEventRef& source) override;

    [[nodiscard]] std::shared_ptr<ILogContextDictionary> context_dictionary() const override { return Fcontexts; }
    [[nodiscard]] std::int32_t group_indent() const override;
    void set_group_indent(std::int32_t indent) override;
    [[nodiscard]] TLogFormatSettings format_settings() const override;
    void set_format_settings(const TLogFormatSettings& settings) override;
    [[nodiscard]] std::string check_string(ECheckValue value) const override;
    void set_check_string(ECheckValue value, std::string_view symbol) override;

    /// After the group's list: the contexts of the root, then the categories of the process.
    [[nodiscard]] std::vector<ILogSaverRef> list_savers(std::int32_t depth) const override;
    [[nodiscard]] std::uint32_t block_id() const override;

protected:
    void write_fields(TStream& stream) const override;
    void read_fields(TStream& stream) override;

private:
    std::shared_ptr<ILogContextDictionary> Fcontexts;
    std::int32_t Fgroup_indent = log_default_group_indent;
    TLogFormatSettings FFormat_settings;
    TCheckStrings Fcheck_string;
};

}  // namespace zorv
