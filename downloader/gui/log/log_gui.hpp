#pragma once

// The log tree view: a tree of styled rows that shows a log tree of the logging engine and follows it while other
// threads add and change events. Each row is the display item (`ILogEventGuiAdapter`) of its one event; the rows of
// a group exist only once the group is opened, and never more than the display limit. Rows are created, refreshed
// and removed on the main thread only; what the engine reports from other threads is collected and applied there in
// batches, and any number of changes to one event before the main thread gets to it costs one refresh.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QAbstractItemModel>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTreeView>

#include "core/base/core_interfaces.hpp"
#include "core/base/task_group.hpp"
#include "core/log/log_interfaces.hpp"

namespace zorv {

class IFileOpener;
class TZorvLogTreeview;
class TLogTreeLink;

inline constexpr std::size_t log_style_count = 14;

/// The look of the rows per kind (index = kind, 13 the default), the display limit, translated or English texts and
/// the rows' height floor.
struct TLogItemStyleLookups {
    TLogItemStyleLookups();

    std::array<std::string, log_style_count> FStyles;
    std::array<TLogColor, log_style_count> FBgColors{};  ///< 0: the theme's colour for the kind
    std::int32_t Fevents_display_limit = 1000;           ///< 0 or less: no limit
    bool Ftranslated = true;
    std::int32_t Fminimum_height = 20;

    /// Copies everything but the height floor.
    void assign(const TLogItemStyleLookups& source);
    /// The kind's style name, or the default one when the kind has none.
    [[nodiscard]] const std::string& style_of(Tlog_kind kind) const;
    /// The settings of the log viewer: English texts, a floor of 24.
    [[nodiscard]] static TLogItemStyleLookups log_viewer();
};

/// One row. Safe to call from any thread as the engine's display item; the tree part is main-thread only.
class TZorvLogTreeviewItem final : public ILogEventGuiAdapter,
                                   public std::enable_shared_from_this<TZorvLogTreeviewItem> {
public:
    TZorvLogTreeviewItem(const ILogEventRef& event, std::shared_ptr<TLogTreeLink> link, TZorvLogTreeviewItem* parent);

    [[nodiscard]] void* gui_object() const override;
    [[nodiscard]] ILogEventRef log_event() const override { return NmLogEvent.lock(); }
    [[nodiscard]] std::shared_ptr<ILogGuiGlobalSetting> global_setting() const override;
    [[nodiscard]] std::string StyleLookup() const override { return Fstyle; }
    void set_StyleLookup(std::string_view style) override { Fstyle = style; }
    void update_events(const ILogEventRef& item, bool appended) override;
    void delete_events() override;
    /// Creates the missing child rows, matched to the group's events by identity, up to the display limit.
    void sync_events() override;
    /// Rewrites what the row shows from its event.
    void refresh_style() override;

    // What the row shows, filled by `refresh_style`.
    Tlog_kind kind = LK_UNDEFINED;
    QString text;
    QString when;
    QString count;
    QString repeat;
    QString file_uri;
    bool file_exists = false;
    int line_count = 1;
    bool is_group = false;

    // The tree, main thread only.
    TZorvLogTreeviewItem* parent_item = nullptr;
    std::vector<std::shared_ptr<TZorvLogTreeviewItem>> children;
    int row = 0;
    /// True once the row was opened, so that its children follow the group.
    bool fetched = false;

    /// Runs a pending refresh (and the sync of a fetched group); true when one ran.
    bool refresh_if_pending();
    /// The group's event count capped to the limit, for the expander and `fetchMore`.
    [[nodiscard]] bool can_fetch_more() const;
    /// The row left the tree: later reports about it are ignored, and it no longer knows its parent.
    void detach() noexcept;
    [[nodiscard]] bool detached() const noexcept { return Fgone.load(); }

private:
    friend class TLogTreeLink;
    std::weak_ptr<ILogEvent> NmLogEvent;
    std::shared_ptr<TLogTreeLink> NmGuiSettings;
    std::atomic<int> FNeedGuiRefresh{1};
    std::atomic<bool> Fgone{false};
    std::string Fstyle;
};
using TZorvLogTreeviewItemRef = std::shared_ptr<TZorvLogTreeviewItem>;

/// The model behind the view: one column; each index points at its row.
class TLogTreeModel final : public QAbstractItemModel {
    Q_OBJECT

public:
    enum Role { ItemRole = Qt::UserRole + 1 };

    explicit TLogTreeModel(TZorvLogTreeview& view);
    ~TLogTreeModel() override;

    [[nodiscard]] QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    [[nodiscard]] QModelIndex parent(const QModelIndex& child) const override;
    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] int columnCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] bool hasChildren(const QModelIndex& parent = {}) const override;
    [[nodiscard]] bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

    [[nodiscard]] static TZorvLogTreeviewItem* item_of(const QModelIndex& index);
    [[nodiscard]] QModelIndex index_of(const TZorvLogTreeviewItem* item) const;
    [[nodiscard]] const std::vector<TZorvLogTreeviewItemRef>& top() const { return top_; }

    /// Replaces every row by one per event, in one reset.
    void rebuild(const TLogEventList& events, const std::shared_ptr<TLogTreeLink>& link);
    /// Appends rows for `events` below `parent` (null: the top level) in one insertion.
    void append_rows(TZorvLogTreeviewItem* parent, const TLogEventList& events,
                     const std::shared_ptr<TLogTreeLink>& link);
    /// Inserts one row at `position` below `parent`.
    void insert_row(TZorvLogTreeviewItem* parent, int position, const ILogEventRef& event,
                    const std::shared_ptr<TLogTreeLink>& link);
    /// Removes the rows (and their children); many at once in one reset.
    void remove_rows(const std::vector<TZorvLogTreeviewItemRef>& items);
    void row_changed(TZorvLogTreeviewItem* item);
    /// Every row at any depth, in display order.
    void for_each(const std::function<void(TZorvLogTreeviewItem&)>& visit) const;

private:
    std::vector<TZorvLogTreeviewItemRef>& siblings_of(TZorvLogTreeviewItem* parent);
    static void renumber(std::vector<TZorvLogTreeviewItemRef>& rows, std::size_t from);

    TZorvLogTreeview& view_;
    std::vector<TZorvLogTreeviewItemRef> top_;
};

/// Paints a row: its kind's colours, icon, time or count, text, repeat count and the copy and open buttons.
class TLogItemDelegate final : public QStyledItemDelegate {
    Q_OBJECT

public:
    explicit TLogItemDelegate(TZorvLogTreeview& view);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    [[nodiscard]] QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    enum class EButton { none, copy, open };
    /// Where the buttons of a row drawn in `rect` lie.
    [[nodiscard]] QRect button_rect(const QRect& rect, EButton button) const;

private:
    TZorvLogTreeview& view_;
    QPersistentModelIndex hovered_;
    EButton hovered_button_ = EButton::none;
};

/// The log tree view. Its texts are the events' own, so the translation engine leaves it out.
class TZorvLogTreeview : public QTreeView, public IlocalisationTrigger {
    Q_OBJECT

public:
    explicit TZorvLogTreeview(QWidget* parent = nullptr);
    ~TZorvLogTreeview() override;

    [[nodiscard]] bool is_localisable() const override { return false; }

    [[nodiscard]] ILogGroupRef display_root() const { return Fdisplay_root; }
    /// Shows `root` (null: nothing); the same root again changes nothing.
    void set_display_root(const ILogGroupRef& root);
    /// The event of the current selected row, or null.
    [[nodiscard]] ILogEventRef selected_event() const;

    [[nodiscard]] const TLogItemStyleLookups& item_styles() const;
    /// Takes every value but the height floor, as the setters below would.
    void set_item_styles(const TLogItemStyleLookups& styles);
    void set_LogItemStyleLookup(Tlog_kind kind, std::string_view style);
    void set_LogItemBgColor(Tlog_kind kind, TLogColor color);
    void set_events_display_limit(std::int32_t limit);
    void set_translated(bool translated);
    void set_minimum_height(std::int32_t height);

    /// The `print` of the selected events (each once, a group with its children) on the clipboard; nothing without
    /// a selection. `OnCopyButtonClick` follows in every case.
    void copy_selection();
    /// Opens the file of a row's event with the program that the desktop uses for it (".rawlog" and ".info" as text).
    /// Returns at once: the desktop is asked and the program started in the background.
    void open_file(const QString& path);
    /// Makes a row for `event` (a descendant of the display root), also past the display limit, opens its
    /// ancestors, selects it and scrolls to it. False when the event is not in the shown tree.
    bool reveal_event(const ILogEventRef& event);

    [[nodiscard]] TLogTreeModel& model_of() const { return *Fmodel; }
    [[nodiscard]] const std::shared_ptr<TLogTreeLink>& link() const { return Flink; }

signals:
    void OnCopyButtonClick();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    friend class TLogTreeLink;
    void apply_pending();
    void refresh_all(const std::function<bool(const TZorvLogTreeviewItem&)>& which);

    ILogGroupRef Fdisplay_root;
    std::shared_ptr<TLogTreeLink> Flink;
    TLogTreeModel* Fmodel = nullptr;
    TLogItemDelegate* Fdelegate = nullptr;
    /// Asks the desktop about file types and starts programs: used on the opening tasks only, one at a time.
    struct TOpening {
        std::mutex mutex;
        std::shared_ptr<IFileOpener> opener;
    };
    std::shared_ptr<TOpening> FOpening = std::make_shared<TOpening>();
    int Fpulse_timer = 0;

public:
    /// Set while a painted row pulses; the timer repaints only then.
    mutable bool Fpulsing = false;
    /// The pulse's opacity, 0.2 to 0.8 and back each second.
    [[nodiscard]] double pulse_opacity() const;

private:
    /// Last: its tasks end before the members that they use go.
    TaskGroup Fopen_tasks;
};

}  // namespace zorv
