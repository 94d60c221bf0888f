#pragma once

// The download list: a model whose rows follow their jobs, and a delegate that paints each row as a card with its
// tick, picture, title, status line, bar and command buttons. Jobs are announced from any thread; the model makes
// one row per turn of the event loop, and every notification of a job reaches its row on the main thread through a
// weak reference, so a removed row simply stops hearing.

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QKeyEvent>
#include <QPixmap>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTreeView>

#include "downloader/engine/driver/ydl_wrapper.hpp"
#include "downloader/gui/logic/main.download_rows.hpp"

namespace zorv {

class TAddressRules;

/// One row: its job and what the row shows, read on the main thread.
struct TDownloadRow {
    std::shared_ptr<Ivideo_downloader> job;
    TDownloadRow* parent = nullptr;
    std::vector<std::shared_ptr<TDownloadRow>> children;
    eydl_state state = eydl_state::yst_ready;
    std::string title;
    /// An entry's title as its playlist lists it: the name of an entry that was not analysed yet.
    std::string listed_title;
    std::int32_t playlist_index = 0;
    std::string url;
    std::string formats;
    std::string final_path;
    double duration = 0;
    bool user_wanted = false;
    bool is_playlist = false;
    /// A playlist's entry runs or waits to run.
    bool entries_run = false;
    bool from_radar = false;
    /// The heading of the question about its target that waits for the user's answer on this row.
    std::string question;
    TRowStatus status;
    TRowProgress progress;
    QPixmap thumbnail;
    std::string thumbnail_path;
    std::shared_ptr<IYdl_NotificationClient> listener;

    /// What the row offers, in the order it shows it.
    [[nodiscard]] std::vector<ERowCommand> commands() const {
        return row_commands(state, entries_run, !question.empty());
    }
};

class TDownloadListModel final : public QAbstractItemModel {
    Q_OBJECT

public:
    enum Role {
        RowRole = Qt::UserRole + 1,  ///< the `TDownloadRow*`
        StateRole,
        StatusRole,
        PercentRole,
    };

    explicit TDownloadListModel(QObject* parent = nullptr);
    ~TDownloadListModel() override;

    /// The names of rows come from the address rules (radar finds are numbered).
    void set_rules(const TAddressRules* rules) { rules_ = rules; }
    /// Safe from any thread: the row is made on a later turn.
    void announce(std::shared_ptr<Ivideo_downloader> job);
    /// Makes the rows of every announced job now (tests, and the list's first fill).
    void drain_pending();
    void remove_job(const std::shared_ptr<Ivideo_downloader>& job);
    /// The row of `job` shows that the question of `heading` about its target waits, until the job moves on.
    void set_question(const std::shared_ptr<Ivideo_downloader>& job, std::string heading);

    [[nodiscard]] QModelIndex index_of(const std::shared_ptr<Ivideo_downloader>& job) const;
    [[nodiscard]] TDownloadRow* row_of(const QModelIndex& index) const;
    /// The ticked jobs that Start and Stop act on: a playlist with entries stands for its ticked entries.
    [[nodiscard]] std::vector<std::shared_ptr<Ivideo_downloader>> ticked_jobs() const;
    [[nodiscard]] std::vector<std::shared_ptr<Ivideo_downloader>> all_jobs() const;
    /// The top-level rows that run (a playlist while its entries do) and that are done, from the states the rows
    /// show: no job is asked (and no job's lock waited for).
    [[nodiscard]] std::pair<int, int> running_and_done() const;
    /// Whether a row or a playlist's entry shows a busy bar without a share, which moves while animations are on.
    [[nodiscard]] bool has_moving_bar() const;
    [[nodiscard]] int row_total() const noexcept { return static_cast<int>(by_job_.size()); }

    // QAbstractItemModel
    [[nodiscard]] QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    [[nodiscard]] QModelIndex parent(const QModelIndex& child) const override;
    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] int columnCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    [[nodiscard]] Qt::ItemFlags flags(const QModelIndex& index) const override;

signals:
    /// A job entered `state`; every state a job passes through is told once, in order.
    void job_state_changed(const std::shared_ptr<Ivideo_downloader>& job, eydl_state state);
    void rows_changed();

private:
    class Listener;
    friend class Listener;

    /// `attempt` counts the turns that a playlist's entry has waited for its playlist to list it.
    void make_row(const std::shared_ptr<Ivideo_downloader>& job, int attempt = 0);
    void retry_orphans();
    /// Where a row for `entry` goes among the rows of `playlist`: in the playlist's order.
    static std::vector<std::shared_ptr<TDownloadRow>>::iterator entry_place(TDownloadRow& playlist,
                                                                            const Ivideo_downloader& entry);
    void refresh(TDownloadRow& row);
    /// Gives the entries of a playlist's row the titles that the playlist's information lists.
    void name_entries(TDownloadRow& playlist, const Tydl_meta_information& info);
    void on_state(const std::shared_ptr<TDownloadRow>& row, eydl_state state);
    void on_progress(const std::shared_ptr<TDownloadRow>& row);
    void notify_changed(TDownloadRow& row);
    [[nodiscard]] QModelIndex index_of(const TDownloadRow* row) const;
    [[nodiscard]] const std::vector<std::shared_ptr<TDownloadRow>>& siblings(const TDownloadRow* parent) const;

    const TAddressRules* rules_ = nullptr;
    TPendingJobs pending_;
    QTimer drain_timer_;
    /// Entries announced before their playlist lists them, with the turns they have waited.
    std::vector<std::pair<std::shared_ptr<Ivideo_downloader>, int>> orphans_;
    QTimer orphan_timer_;
    std::vector<std::shared_ptr<TDownloadRow>> rows_;
    std::map<const Ivideo_downloader*, std::shared_ptr<TDownloadRow>> by_job_;
};

/// The list of downloads. Its rows are cards that paint their own selection: the room in which a playlist's entries
/// stand indented stays the list's background.
class TDownloadListView final : public QTreeView {
public:
    using QTreeView::QTreeView;

protected:
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

/// Paints the rows and turns clicks on their buttons and ticks into `command`.
class TDownloadListDelegate final : public QStyledItemDelegate {
    Q_OBJECT

public:
    explicit TDownloadListDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    [[nodiscard]] QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    /// Where a row's buttons lie, right to left from its right edge.
    [[nodiscard]] static std::vector<std::pair<ERowCommand, QRect>> button_rects(const QRect& row,
                                                                                 const TDownloadRow& shown);
    [[nodiscard]] static QRect tick_rect(const QRect& row);

    /// The keyboard on its list, given by `eventFilter` on the list: Space ticks or unticks the current row, Delete is
    /// its remove button, Tab and Shift+Tab go through its buttons (from the last one on to the window's next
    /// control), and Return or Space press the button that has the focus.
    bool eventFilter(QObject* watched, QEvent* event) override;
    /// The button of the current row that has the keyboard's focus; -1 for none.
    [[nodiscard]] int focused_button() const noexcept { return focused_button_; }

signals:
    void command(const QModelIndex& index, ERowCommand command);

private:
    [[nodiscard]] bool key_pressed(QAbstractItemView& view, const QKeyEvent& key);
    void focus_button(QAbstractItemView& view, int button);

    QPersistentModelIndex hovered_;
    int hovered_button_ = -1;
    QPersistentModelIndex focused_row_;
    int focused_button_ = -1;
};

}  // namespace zorv
