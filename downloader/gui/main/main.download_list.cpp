#include "downloader/gui/main/main.download_list.hpp"

#include <algorithm>
#include <atomic>
#include <unordered_map>

#include <QApplication>
#include <QDateTime>
#include <QHelpEvent>
#include <QImageReader>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QToolTip>
#include <QTreeView>

#include "core/base/core_interfaces.hpp"
#include "downloader/gui/logic/gui.main_thread.hpp"
#include "downloader/gui/logic/main.address_rules.hpp"
#include "downloader/gui/widgets/gui.icons.hpp"
#include "downloader/gui/widgets/gui.text.hpp"
#include "downloader/gui/widgets/gui.theme.hpp"

namespace zorv {

namespace {

std::string formats_of(const Tydl_meta_information& info, const TProgressBloc& progress) {
    std::vector<std::string> parts;
    if (info.height > 0) {
        parts.push_back(std::to_string(info.width) + "×" + std::to_string(info.height));
    }
    if (!info.ext.empty()) {
        parts.push_back(info.ext);
    }
    if (info.duration > 0) {
        parts.push_back(duration_text(info.duration));
    }
    if (!progress.user_format.empty() && progress.user_format != info.preset_format_id) {
        parts.push_back(translate_fmt("format %s", progress.user_format));
    }
    std::string joined;
    for (const std::string& part : parts) {
        joined += (joined.empty() ? "" : " · ") + part;
    }
    return joined;
}

std::string_view picture_of(const TDownloadRow& row) {
    if (row.is_playlist) {
        return "playlist";
    }
    switch (phase_of(row.state)) {
        case ERowPhase::failed:
            return "error";
        case ERowPhase::done:
            return "check";
        default:
            return "film";
    }
}

EThemeColor status_color(const TDownloadRow& row) {
    switch (phase_of(row.state)) {
        case ERowPhase::failed:
            return EThemeColor::danger;
        case ERowPhase::done:
            return EThemeColor::success;
        default:
            return EThemeColor::text_muted;
    }
}

}  // namespace

// Hears one job on the runners' threads and hands each change to the main thread. Progress is coalesced: while one
// refresh is on its way, further reports add nothing.
class TDownloadListModel::Listener final : public IYdl_NotificationClient,
                                           public std::enable_shared_from_this<Listener> {
public:
    Listener(TDownloadListModel* model, std::weak_ptr<TDownloadRow> row) : model_(model), row_(std::move(row)) {}

    void state_changed(const std::shared_ptr<Ivideo_downloader>& /*job*/, eydl_state state) override {
        post_to_main_thread([model = model_, row = row_, state] {
            if (const auto alive = row.lock(); alive && model) {
                model->on_state(alive, state);
            }
        });
    }
    void info_changed(const std::shared_ptr<Ivideo_downloader>& /*job*/) override { post_progress(); }
    void progress_changed(const std::shared_ptr<Ivideo_downloader>& /*job*/) override { post_progress(); }

private:
    void post_progress() {
        if (posted_.exchange(true)) {
            return;
        }
        post_to_main_thread([this_listener = weak_from_this(), model = model_, row = row_] {
            if (const auto listener = this_listener.lock()) {
                listener->posted_ = false;
            }
            if (const auto alive = row.lock(); alive && model) {
                model->on_progress(alive);
            }
        });
    }

    QPointer<TDownloadListModel> model_;
    std::weak_ptr<TDownloadRow> row_;
    std::atomic<bool> posted_ = false;
};

TDownloadListModel::TDownloadListModel(QObject* parent) : QAbstractItemModel(parent) {
    drain_timer_.setInterval(0);
    connect(&drain_timer_, &QTimer::timeout, this, [this] {
        if (auto job = pending_.take()) {
            make_row(job);
        }
        if (pending_.empty()) {
            drain_timer_.stop();
        }
    });
    orphan_timer_.setInterval(20);
    orphan_timer_.setSingleShot(true);
    connect(&orphan_timer_, &QTimer::timeout, this, &TDownloadListModel::retry_orphans);
}

TDownloadListModel::~TDownloadListModel() = default;

void TDownloadListModel::announce(std::shared_ptr<Ivideo_downloader> job) {
    pending_.push(std::move(job));
    post_to_main_thread([model = QPointer<TDownloadListModel>(this)] {
        if (model && !model->drain_timer_.isActive()) {
            model->drain_timer_.start();
        }
    });
}

void TDownloadListModel::drain_pending() {
    while (auto job = pending_.take()) {
        make_row(job);
    }
}

const std::vector<std::shared_ptr<TDownloadRow>>& TDownloadListModel::siblings(const TDownloadRow* parent) const {
    return parent != nullptr ? parent->children : rows_;
}

void TDownloadListModel::make_row(const std::shared_ptr<Ivideo_downloader>& job, int attempt) {
    if (!job || by_job_.contains(job.get())) {
        return;
    }
    auto row = std::make_shared<TDownloadRow>();
    row->job = job;
    if (job->is_owned()) {
        for (const auto& [candidate, owner] : by_job_) {
            if (!owner->is_playlist && !owner->job->is_playlist()) {
                continue;
            }
            const auto children = owner->job->children();
            if (std::find(children.begin(), children.end(), job) != children.end()) {
                row->parent = owner.get();
                break;
            }
        }
        // A playlist announces each entry as it makes it and lists them all once the last is made: an entry waits
        // for that (five seconds at most, after which it stands alone) rather than joining the top level for good.
        constexpr int turns_for_the_playlist = 250;
        if (row->parent == nullptr && attempt < turns_for_the_playlist) {
            orphans_.emplace_back(job, attempt + 1);
            orphan_timer_.start();
            return;
        }
    }
    refresh(*row);
    auto& list = row->parent != nullptr ? row->parent->children : rows_;
    const auto place = row->parent != nullptr ? entry_place(*row->parent, *job) : list.end();
    const int position = static_cast<int>(place - list.begin());
    beginInsertRows(row->parent != nullptr ? index_of(row->parent) : QModelIndex(), position, position);
    list.insert(place, row);
    by_job_.emplace(job.get(), row);
    endInsertRows();
    row->listener = std::make_shared<Listener>(this, row);
    job->register_client(row->listener);
    // A change between the first read and the registration would be missed otherwise.
    on_state(row, job->state());
    emit rows_changed();
}

std::vector<std::shared_ptr<TDownloadRow>>::iterator TDownloadListModel::entry_place(TDownloadRow& playlist,
                                                                                     const Ivideo_downloader& entry) {
    // The playlist's own order, whatever order its entries were announced in.
    std::unordered_map<const Ivideo_downloader*, std::size_t> order;
    const auto entries = playlist.job->children();
    for (std::size_t index = 0; index < entries.size(); ++index) {
        order.emplace(entries[index].get(), index);
    }
    const auto rank = [&order](const Ivideo_downloader* job) {
        const auto found = order.find(job);
        return found != order.end() ? found->second : order.size();
    };
    const std::size_t wanted = rank(&entry);
    return std::upper_bound(playlist.children.begin(), playlist.children.end(), wanted,
                            [&rank](std::size_t value, const std::shared_ptr<TDownloadRow>& sibling) {
                                return value < rank(sibling->job.get());
                            });
}

void TDownloadListModel::retry_orphans() {
    auto waiting = std::move(orphans_);
    orphans_.clear();
    for (const auto& [job, attempt] : waiting) {
        make_row(job, attempt);
    }
}

void TDownloadListModel::remove_job(const std::shared_ptr<Ivideo_downloader>& job) {
    std::erase_if(orphans_, [&job](const auto& orphan) { return orphan.first == job; });
    const auto found = by_job_.find(job.get());
    if (found == by_job_.end()) {
        return;
    }
    const std::shared_ptr<TDownloadRow> row = found->second;
    auto& list = row->parent != nullptr ? row->parent->children : rows_;
    const auto place = std::find(list.begin(), list.end(), row);
    const int position = static_cast<int>(place - list.begin());
    beginRemoveRows(row->parent != nullptr ? index_of(row->parent) : QModelIndex(), position, position);
    for (const auto& child : row->children) {
        by_job_.erase(child->job.get());
    }
    by_job_.erase(found);
    list.erase(place);
    endRemoveRows();
    emit rows_changed();
}

void TDownloadListModel::set_question(const std::shared_ptr<Ivideo_downloader>& job, std::string heading) {
    const auto found = by_job_.find(job.get());
    if (found == by_job_.end()) {
        return;
    }
    TDownloadRow& row = *found->second;
    row.question = std::move(heading);
    refresh(row);
    notify_changed(row);
}

void TDownloadListModel::refresh(TDownloadRow& row) {
    const auto& job = row.job;
    row.state = job->state();
    const TProgressBloc progress = job->progress();
    const Tydl_meta_information info = job->media_info();
    row.url = progress.request.url;
    row.title = rules_ != nullptr ? rules_->display_name(job) : job->final_video_name();
    row.playlist_index = progress.request.playlist_index;
    // The playlist's reading names its entries as the playlist's author did; the engine's title of the entry's page
    // is often a file name, or the same for every entry of a feed. Before the analysis it is all there is.
    const bool unanalysed = row.title.empty() || row.title == row.url;
    const bool listed = !row.listed_title.empty() && unanalysed;
    if (!row.listed_title.empty()) {
        row.title = row.listed_title;
    }
    if (row.title.empty()) {
        row.title = row.url;
    }
    row.is_playlist = job->is_playlist();
    row.from_radar = progress.request.from_radar();
    row.user_wanted = progress.user_wanted;
    row.final_path = progress.final_fqpath;
    row.duration = info.duration;
    row.formats = formats_of(info, progress);
    row.status = row.progress.status(row.state, progress, job->message());
    // A question waits as long as the download does: an answer, or a move that needs none, moves the row on.
    if (row.state != eydl_state::yst_finishing) {
        row.question.clear();
    } else if (!row.question.empty()) {
        row.status = question_status(row.question);
    }
    if (listed && row.state == eydl_state::yst_ready) {
        row.status = {translate("Ready to download"), std::nullopt, false};
    }
    row.entries_run =
        std::any_of(row.children.begin(), row.children.end(), [](const auto& child) { return runs(child->state); });
    if (row.is_playlist) {
        name_entries(row, info);
    }
    if (row.is_playlist && !row.children.empty()) {
        const auto done = std::count_if(row.children.begin(), row.children.end(),
                                        [](const auto& child) { return child->state == eydl_state::yst_done; });
        row.status.text = translate_fmt("%d of %d done", static_cast<int>(done), static_cast<int>(row.children.size()));
        row.status.percent = 100.0F * static_cast<float>(done) / static_cast<float>(row.children.size());
        row.status.busy = false;
    } else if (phase_of(row.state) == ERowPhase::ready && !row.formats.empty()) {
        row.status.text = row.formats + " · " + row.status.text;
    }
    if (progress.thumbnail_fqpath != row.thumbnail_path) {
        row.thumbnail_path = progress.thumbnail_fqpath;
        QImageReader reader(qt_text(row.thumbnail_path));
        reader.setAutoTransform(true);
        const QSize size = reader.size();
        if (size.isValid() && size.width() > 0) {
            reader.setScaledSize(size.scaled(256, 144, Qt::KeepAspectRatio));
        }
        row.thumbnail = QPixmap::fromImage(reader.read());
    }
}

void TDownloadListModel::name_entries(TDownloadRow& playlist, const Tydl_meta_information& info) {
    std::map<std::int32_t, const std::string*> titles;
    for (const Tydl_playlist_entry& entry : info.entries) {
        titles.emplace(entry.index + 1, &entry.title);
    }
    for (const auto& child : playlist.children) {
        const auto found = titles.find(child->playlist_index);
        const std::string& listed = found != titles.end() ? *found->second : std::string();
        if (listed != child->listed_title) {
            child->listed_title = listed;
            refresh(*child);
            const QModelIndex at = index_of(child.get());
            emit dataChanged(at, at);
        }
    }
}

void TDownloadListModel::on_state(const std::shared_ptr<TDownloadRow>& row, eydl_state state) {
    if (!by_job_.contains(row->job.get())) {
        return;
    }
    refresh(*row);
    notify_changed(*row);
    emit job_state_changed(row->job, state);
}

void TDownloadListModel::on_progress(const std::shared_ptr<TDownloadRow>& row) {
    if (!by_job_.contains(row->job.get())) {
        return;
    }
    refresh(*row);
    notify_changed(*row);
}

void TDownloadListModel::notify_changed(TDownloadRow& row) {
    const QModelIndex at = index_of(&row);
    emit dataChanged(at, at);
    if (row.parent != nullptr) {
        refresh(*row.parent);
        const QModelIndex parent = index_of(row.parent);
        emit dataChanged(parent, parent);
    }
}

QModelIndex TDownloadListModel::index_of(const TDownloadRow* row) const {
    if (row == nullptr) {
        return {};
    }
    const auto& list = siblings(row->parent);
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i].get() == row) {
            return createIndex(static_cast<int>(i), 0, const_cast<TDownloadRow*>(row));
        }
    }
    return {};
}

QModelIndex TDownloadListModel::index_of(const std::shared_ptr<Ivideo_downloader>& job) const {
    const auto found = by_job_.find(job.get());
    return found == by_job_.end() ? QModelIndex() : index_of(found->second.get());
}

TDownloadRow* TDownloadListModel::row_of(const QModelIndex& index) const {
    return index.isValid() && index.model() == this ? static_cast<TDownloadRow*>(index.internalPointer()) : nullptr;
}

std::vector<std::shared_ptr<Ivideo_downloader>> TDownloadListModel::ticked_jobs() const {
    std::vector<std::shared_ptr<Ivideo_downloader>> jobs;
    for (const auto& row : rows_) {
        // A playlist with entries counts through them: an entry that is not ticked is left alone.
        if (row->children.empty() && row->user_wanted) {
            jobs.push_back(row->job);
        }
        for (const auto& child : row->children) {
            if (child->user_wanted) {
                jobs.push_back(child->job);
            }
        }
    }
    return jobs;
}

std::vector<std::shared_ptr<Ivideo_downloader>> TDownloadListModel::all_jobs() const {
    std::vector<std::shared_ptr<Ivideo_downloader>> jobs;
    for (const auto& row : rows_) {
        jobs.push_back(row->job);
    }
    return jobs;
}

std::pair<int, int> TDownloadListModel::running_and_done() const {
    int running = 0;
    int done = 0;
    for (const auto& row : rows_) {
        // A playlist runs while its entries do; a download that waits for the user's answer runs no more.
        running += (is_active_state(row->state) && row->question.empty()) || row->entries_run ? 1 : 0;
        done += row->state == eydl_state::yst_done ? 1 : 0;
    }
    return {running, done};
}

bool TDownloadListModel::has_moving_bar() const {
    const auto moving = [](const std::shared_ptr<TDownloadRow>& row) {
        return row->status.busy && !row->status.percent;
    };
    return std::any_of(rows_.begin(), rows_.end(), [&](const std::shared_ptr<TDownloadRow>& row) {
        return moving(row) || std::any_of(row->children.begin(), row->children.end(), moving);
    });
}

QModelIndex TDownloadListModel::index(int row, int column, const QModelIndex& parent) const {
    const auto& list = siblings(row_of(parent));
    if (column != 0 || row < 0 || row >= static_cast<int>(list.size())) {
        return {};
    }
    return createIndex(row, 0, list[static_cast<std::size_t>(row)].get());
}

QModelIndex TDownloadListModel::parent(const QModelIndex& child) const {
    const TDownloadRow* row = row_of(child);
    return row != nullptr ? index_of(row->parent) : QModelIndex();
}

int TDownloadListModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() && parent.column() != 0) {
        return 0;
    }
    return static_cast<int>(siblings(row_of(parent)).size());
}

int TDownloadListModel::columnCount(const QModelIndex& /*parent*/) const {
    return 1;
}

QVariant TDownloadListModel::data(const QModelIndex& index, int role) const {
    const TDownloadRow* row = row_of(index);
    if (row == nullptr) {
        return {};
    }
    switch (role) {
        case Qt::DisplayRole:
            return qt_text(row->title);
        case Qt::ToolTipRole: {
            // Marked as rich text so that the escaped outside text reads as it stands; a failure adds the whole
            // message, the engine's words included.
            // A row that has no title yet shows its address as the title: the address once is enough.
            std::string tip = row->title == row->url ? row->url : row->title + "\n" + row->url;
            if (phase_of(row->state) == ERowPhase::failed && row->job) {
                tip += "\n\n" + row->job->message();
            }
            return QStringLiteral("<p style=\"white-space:pre-wrap\">") + qt_text(tip).toHtmlEscaped() +
                   QStringLiteral("</p>");
        }
        case Qt::AccessibleTextRole:
            return qt_text(row->title + ", " + row->status.text);
        case Qt::CheckStateRole:
            return row->user_wanted ? Qt::Checked : Qt::Unchecked;
        case RowRole:
            return QVariant::fromValue(static_cast<void*>(const_cast<TDownloadRow*>(row)));
        case StateRole:
            return static_cast<int>(row->state);
        case StatusRole:
            return qt_text(row->status.text);
        case PercentRole:
            return row->status.percent ? QVariant(*row->status.percent) : QVariant();
        default:
            return {};
    }
}

bool TDownloadListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    TDownloadRow* row = row_of(index);
    if (row == nullptr || role != Qt::CheckStateRole) {
        return false;
    }
    row->user_wanted = value.toInt() == Qt::Checked;
    // A playlist's tick is that of all its entries: its job gives it to theirs, in one write.
    (void)row->job->set_user_wanted(row->user_wanted);
    for (const auto& child : row->children) {
        child->user_wanted = row->user_wanted;
    }
    emit dataChanged(index, index);
    if (!row->children.empty()) {
        emit dataChanged(this->index(0, 0, index), this->index(static_cast<int>(row->children.size()) - 1, 0, index));
    }
    return true;
}

Qt::ItemFlags TDownloadListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) {
        return Qt::NoItemFlags;
    }
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
}

// ----- the view -----

void TDownloadListView::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QTreeView::drawRow(painter, option, index);
    // The toolkit fills the indent of a selected row with the selection; the card shows it on its own.
    const int indent = visualRect(index).left() - option.rect.left();
    if (indent > 0) {
        painter->fillRect(QRect(option.rect.left(), option.rect.top(), indent, option.rect.height()),
                          viewport()->palette().brush(viewport()->backgroundRole()));
    }
}

// ----- the delegate -----

TDownloadListDelegate::TDownloadListDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

QRect TDownloadListDelegate::tick_rect(const QRect& row) {
    const int size = px(20);
    return {row.left() + px(12), row.center().y() - size / 2, size, size};
}

std::vector<std::pair<ERowCommand, QRect>> TDownloadListDelegate::button_rects(const QRect& row,
                                                                               const TDownloadRow& shown) {
    std::vector<std::pair<ERowCommand, QRect>> rects;
    const auto commands = shown.commands();
    const int size = px(32);
    int right = row.right() - px(12);
    for (auto command = commands.rbegin(); command != commands.rend(); ++command) {
        rects.emplace_back(*command, QRect(right - size + 1, row.center().y() - size / 2, size, size));
        right -= size + px(4);
    }
    std::reverse(rects.begin(), rects.end());
    return rects;
}

QSize TDownloadListDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& /*index*/) const {
    return {option.rect.width(), px(80)};
}

void TDownloadListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
    const auto* row = static_cast<const TDownloadRow*>(index.data(TDownloadListModel::RowRole).value<void*>());
    if (row == nullptr) {
        return;
    }
    const Theme& look = theme();
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);

    // The card.
    const QRect card = option.rect.adjusted(px(4), px(4), -px(4), -px(4));
    const bool selected = (option.state & QStyle::State_Selected) != 0;
    const bool hovered = (option.state & QStyle::State_MouseOver) != 0;
    QPainterPath outline;
    outline.addRoundedRect(QRectF(card).adjusted(0.5, 0.5, -0.5, -0.5), px(8), px(8));
    painter->fillPath(outline, look.color(selected ? EThemeColor::selection
                                                   : (hovered ? EThemeColor::surface_alt : EThemeColor::surface)));
    painter->setPen(QPen(look.color(selected ? EThemeColor::accent : EThemeColor::border), selected ? 1.5 : 1.0));
    painter->drawPath(outline);

    // The tick.
    const QRect tick = tick_rect(card);
    QPainterPath box;
    box.addRoundedRect(QRectF(tick).adjusted(1, 1, -1, -1), px(4), px(4));
    if (row->user_wanted) {
        painter->fillPath(box, look.color(EThemeColor::accent));
        painter->drawPixmap(tick.adjusted(px(2), px(2), -px(2), -px(2)),
                            themed_pixmap("check", tick.width() - px(4), EThemeColor::accent_text,
                                          painter->device()->devicePixelRatioF()));
    } else {
        painter->setPen(QPen(look.color(EThemeColor::text_muted), 1.5));
        painter->drawPath(box);
    }

    // The picture: the thumbnail once there is one, else an icon of what the row is.
    const QRect picture(tick.right() + px(12), card.top() + px(10), px(96), card.height() - px(20));
    QPainterPath frame;
    frame.addRoundedRect(QRectF(picture), px(6), px(6));
    painter->fillPath(frame, look.color(EThemeColor::surface_alt));
    if (!row->thumbnail.isNull()) {
        painter->setClipPath(frame);
        const QPixmap scaled = row->thumbnail.scaled(picture.size() * painter->device()->devicePixelRatioF(),
                                                     Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        QRect source(QPoint(0, 0), picture.size() * painter->device()->devicePixelRatioF());
        source.moveCenter(scaled.rect().center());
        painter->drawPixmap(picture, scaled, source);
        painter->setClipping(false);
    } else {
        const int icon = px(28);
        const QRect place(picture.center().x() - icon / 2, picture.center().y() - icon / 2, icon, icon);
        const EThemeColor tint = phase_of(row->state) == ERowPhase::failed ? EThemeColor::danger
                                 : phase_of(row->state) == ERowPhase::done ? EThemeColor::success
                                                                           : EThemeColor::text_muted;
        painter->drawPixmap(place, themed_pixmap(picture_of(*row), icon, tint, painter->device()->devicePixelRatioF()));
    }

    // The buttons, then the texts in the room left between picture and buttons.
    const auto buttons = button_rects(card, *row);
    const auto* view = qobject_cast<const QAbstractItemView*>(parent());
    const bool keyboard = view != nullptr && view->hasFocus() && focused_row_ == index && view->currentIndex() == index;
    const int keyboard_button = keyboard ? focused_button_ : -1;
    int index_button = 0;
    for (const auto& [command, rect] : buttons) {
        const bool over = hovered_ == index && hovered_button_ == index_button;
        if (over) {
            QPainterPath hover;
            hover.addRoundedRect(QRectF(rect), px(6), px(6));
            painter->fillPath(hover, look.color(EThemeColor::surface_alt).darker(look.is_dark() ? 70 : 108));
        }
        if (keyboard_button == index_button) {
            QPainterPath ring;
            ring.addRoundedRect(QRectF(rect).adjusted(1, 1, -1, -1), px(6), px(6));
            painter->setPen(QPen(look.color(EThemeColor::accent), px(2)));
            painter->drawPath(ring);
        }
        const int icon = px(18);
        const EThemeColor tint = command == ERowCommand::remove ? EThemeColor::text_muted
                                 : (command == ERowCommand::start || command == ERowCommand::retry ||
                                    command == ERowCommand::download_again || command == ERowCommand::answer)
                                     ? EThemeColor::accent
                                     : EThemeColor::text;
        painter->drawPixmap(QRect(rect.center().x() - icon / 2 + 1, rect.center().y() - icon / 2 + 1, icon, icon),
                            themed_pixmap(command_icon(command), icon, over ? EThemeColor::accent : tint,
                                          painter->device()->devicePixelRatioF()));
        ++index_button;
    }
    const int text_left = picture.right() + px(16);
    const int text_right = (buttons.empty() ? card.right() : buttons.front().second.left()) - px(16);
    const int width = std::max(text_right - text_left, px(40));

    QFont title_font = option.font;
    title_font.setWeight(QFont::DemiBold);
    const QFontMetrics title_metrics(title_font);
    const QFontMetrics line_metrics(option.font);
    const int top = card.top() + px(12);
    painter->setFont(title_font);
    painter->setPen(look.color(EThemeColor::text));
    QString title = qt_text(row->title);
    if (row->from_radar) {
        title = QString::fromUtf8("◉ ") + title;
    }
    painter->drawText(QRect(text_left, top, width, title_metrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      title_metrics.elidedText(title, Qt::ElideRight, width));

    painter->setFont(option.font);
    painter->setPen(look.color(status_color(*row)));
    const int status_top = top + title_metrics.height() + px(4);
    painter->drawText(QRect(text_left, status_top, width, line_metrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      // An engine's message may span lines; the row has one for it.
                      line_metrics.elidedText(qt_text(row->status.text).simplified(), Qt::ElideRight, width));

    // The bar: a share, or a moving segment while the length of the work is unknown.
    if (row->status.percent || row->status.busy) {
        const QRectF track(text_left, card.bottom() - px(14), width, px(4));
        QPainterPath rail;
        rail.addRoundedRect(track, track.height() / 2, track.height() / 2);
        painter->fillPath(rail, look.color(EThemeColor::border));
        QRectF fill = track;
        if (row->status.percent) {
            fill.setWidth(track.width() * std::clamp(*row->status.percent, 0.0F, 100.0F) / 100.0);
        } else {
            const double phase = static_cast<double>(QDateTime::currentMSecsSinceEpoch() % 1600) / 1600.0;
            const double segment = track.width() * 0.25;
            fill.setLeft(track.left() + (track.width() + segment) * phase - segment);
            fill.setWidth(segment);
            fill = fill.intersected(track);
        }
        if (fill.width() > 0) {
            QPainterPath bar;
            bar.addRoundedRect(fill, track.height() / 2, track.height() / 2);
            const EThemeColor tint = phase_of(row->state) == ERowPhase::done      ? EThemeColor::success
                                     : phase_of(row->state) == ERowPhase::stopped ? EThemeColor::warning
                                                                                  : EThemeColor::accent;
            painter->fillPath(bar, look.color(tint));
        }
    }
    painter->restore();
}

bool TDownloadListDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                        const QModelIndex& index) {
    const auto* row = static_cast<const TDownloadRow*>(index.data(TDownloadListModel::RowRole).value<void*>());
    if (row == nullptr) {
        return false;
    }
    const QRect card = option.rect.adjusted(px(4), px(4), -px(4), -px(4));
    if (event->type() == QEvent::MouseMove) {
        const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
        int over = -1;
        const auto buttons = button_rects(card, *row);
        for (std::size_t i = 0; i < buttons.size(); ++i) {
            if (buttons[i].second.contains(at)) {
                over = static_cast<int>(i);
            }
        }
        if (hovered_ != index || hovered_button_ != over) {
            hovered_ = index;
            hovered_button_ = over;
            if (auto* view = qobject_cast<QAbstractItemView*>(parent())) {
                view->viewport()->update();
            }
        }
        return false;
    }
    if (event->type() != QEvent::MouseButtonRelease) {
        return false;
    }
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton) {
        return false;
    }
    const QPoint at = mouse->position().toPoint();
    if (tick_rect(card).adjusted(-px(4), -px(4), px(4), px(4)).contains(at)) {
        return model->setData(index, row->user_wanted ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
    }
    for (const auto& [command, rect] : button_rects(card, *row)) {
        if (rect.contains(at)) {
            emit this->command(index, command);
            return true;
        }
    }
    return false;
}

bool TDownloadListDelegate::eventFilter(QObject* watched, QEvent* event) {
    auto* view = qobject_cast<QAbstractItemView*>(watched);
    if (view == nullptr) {
        return false;
    }
    const auto type = event->type();
    if (type == QEvent::FocusOut || type == QEvent::FocusIn) {
        // The focus mark shows only while the list has the keyboard.
        view->viewport()->update();
        return false;
    }
    if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride) {
        return false;
    }
    const auto& key = *static_cast<QKeyEvent*>(event);
    const bool ours =
        key.modifiers() == Qt::NoModifier || key.modifiers() == Qt::KeypadModifier || key.key() == Qt::Key_Backtab;
    const bool handled_keys = key.key() == Qt::Key_Space || key.key() == Qt::Key_Delete || key.key() == Qt::Key_Tab ||
                              key.key() == Qt::Key_Backtab ||
                              ((key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter) && focused_button_ >= 0);
    if (!ours || !handled_keys || !view->currentIndex().isValid()) {
        return false;
    }
    if (type == QEvent::ShortcutOverride) {
        // The list's own keys, before any shortcut of the window.
        event->accept();
        return false;
    }
    return key_pressed(*view, key);
}

void TDownloadListDelegate::focus_button(QAbstractItemView& view, int button) {
    focused_row_ = button >= 0 ? QPersistentModelIndex(view.currentIndex()) : QPersistentModelIndex();
    focused_button_ = button;
    view.viewport()->update(view.visualRect(view.currentIndex()));
}

bool TDownloadListDelegate::key_pressed(QAbstractItemView& view, const QKeyEvent& key) {
    const QModelIndex current = view.currentIndex();
    const auto* row = static_cast<const TDownloadRow*>(current.data(TDownloadListModel::RowRole).value<void*>());
    if (row == nullptr) {
        return false;
    }
    if (focused_row_ != current) {
        focused_button_ = -1;
    }
    const std::vector<ERowCommand> commands = row->commands();
    const int count = static_cast<int>(commands.size());
    focused_button_ = std::min(focused_button_, count - 1);
    switch (key.key()) {
        case Qt::Key_Tab:
            if (focused_button_ + 1 < count) {
                focus_button(view, focused_button_ + 1);
                return true;
            }
            focus_button(view, -1);
            return false;
        case Qt::Key_Backtab:
            if (focused_button_ >= 0) {
                focus_button(view, focused_button_ - 1);
                return true;
            }
            return false;
        case Qt::Key_Delete:
            focus_button(view, -1);
            emit command(current, ERowCommand::remove);
            return true;
        case Qt::Key_Space:
            if (focused_button_ < 0) {
                (void)view.model()->setData(current, row->user_wanted ? Qt::Unchecked : Qt::Checked,
                                            Qt::CheckStateRole);
                return true;
            }
            [[fallthrough]];
        default: {
            const ERowCommand pressed = commands[static_cast<std::size_t>(focused_button_)];
            // The row's buttons change with what it does: the focus stays on the place of the one pressed.
            emit command(current, pressed);
            return true;
        }
    }
}

bool TDownloadListDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                      const QModelIndex& index) {
    const auto* row = static_cast<const TDownloadRow*>(index.data(TDownloadListModel::RowRole).value<void*>());
    if (row == nullptr || event->type() != QEvent::ToolTip) {
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    }
    const QRect card = option.rect.adjusted(px(4), px(4), -px(4), -px(4));
    for (const auto& [command, rect] : button_rects(card, *row)) {
        if (rect.contains(event->pos())) {
            QToolTip::showText(event->globalPos(), qt_text(command_name(command)).toHtmlEscaped(), view, rect);
            return true;
        }
    }
    QToolTip::showText(event->globalPos(), index.data(Qt::ToolTipRole).toString(), view, card);
    return true;
}

}  // namespace zorv
