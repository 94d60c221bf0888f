#include "downloader/gui/log/log_gui.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <mutex>
#include <unordered_set>

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimerEvent>
#include <QToolTip>

#include "core/base/core_interfaces.hpp"
#include "core/base/date_time.hpp"
#include "core/log/log_objects.hpp"
#include "core/os/os.utils.associations.hpp"
#include "core/path/path.utils.attributes.hpp"
#include "downloader/gui/logic/gui.main_thread.hpp"
#include "downloader/gui/widgets/gui.icons.hpp"
#include "downloader/gui/widgets/gui.text.hpp"
#include "downloader/gui/widgets/gui.theme.hpp"
#include "downloader/localisation/localisation.interfaces.hpp"

namespace zorv {
namespace {

constexpr std::array<std::string_view, log_style_count> default_styles = {
    "ZorvLogEventDecorationStyle", "ZorvLogEventGroupStyle",     "ZorvLogEventShowstopperStyle",
    "ZorvLogEventCriticalStyle",   "ZorvLogEventExceptionStyle", "ZorvLogEventErrorStyle",
    "ZorvLogEventWarningStyle",    "ZorvLogEventHintStyle",      "ZorvLogEventImportantStyle",
    "ZorvLogEventInfoStyle",       "ZorvLogEventVerboseStyle",   "ZorvLogEventVeryverboseStyle",
    "ZorvLogEventDebugStyle",      "ZorvLogEventUndefinedStyle",
};

/// The icons of the kinds, by kind; the default is that of undefined events.
constexpr std::array<std::string_view, log_style_count> kind_icons = {
    "log-decoration", "log-group",       "log-crash", "log-critical",  "log-crash-2",
    "log-error",      "log-warning",     "log-hint",  "log-important", "log-information",
    "log-verbose",    "log-veryverbose", "log-debug", "log-settings",
};

[[nodiscard]] std::size_t kind_index(Tlog_kind kind) {
    return std::min<std::size_t>(static_cast<std::size_t>(kind), log_style_count - 1);
}

[[nodiscard]] bool pulses(Tlog_kind kind) {
    return kind == LK_SHOWSTOPPER || kind == LK_CRITICAL || kind == LK_EXCEPTION || kind == LK_ERROR;
}

/// The colours of a kind's row: filled rows for what stops the program and for warnings and debug lines, a red edge
/// for errors, a blue edge for hints, a plain edge for the rest. The light colours are the log viewer's own; the dark
/// ones keep their contrasts on a dark ground.
struct TKindLook {
    QRgb fill;
    QRgb edge;
    QRgb text;
    bool filled = false;  ///< the row's ground carries the kind's colour
    bool plain = false;   ///< the edge says nothing of the kind
};
[[nodiscard]] TKindLook look_of(Tlog_kind kind, bool dark) {
    enum class EKindGroup : std::uint8_t { decoration, plain, stops, error, hint, warning };
    struct TPair {
        TKindLook light;
        TKindLook dark;
    };
    static constexpr std::array<TPair, 6> looks{{
        {{0xFFEAEAEA, 0xFF766E63, 0xFF45423C, false, true}, {0xFF2A2D33, 0xFF8A8378, 0xFFC9C4BA, false, true}},
        {{0xFFEAEAEA, 0xFF45423C, 0xFF45423C, false, true}, {0xFF2A2D33, 0xFFB9BDC6, 0xFFE4E6EB, false, true}},
        {{0xFFFB4E4E, 0xFFFB4E4E, 0xFFFFFFFF, true}, {0xFFC43C3C, 0xFFC43C3C, 0xFFFFFFFF, true}},
        {{0xFFEAEAEA, 0xFFFB4E4E, 0xFF45423C}, {0xFF2A2D33, 0xFFFF6B6B, 0xFFE4E6EB}},
        {{0xFFEAEAEA, 0xFF0C6FA7, 0xFF45423C}, {0xFF2A2D33, 0xFF4DA3D9, 0xFFE4E6EB}},
        {{0xFF0C6FA7, 0xFF0C6FA7, 0xFFFFFFFF, true}, {0xFF0E5C8A, 0xFF0E5C8A, 0xFFFFFFFF, true}},
    }};
    EKindGroup group = EKindGroup::plain;
    switch (kind) {
        case LK_DECORATION:
            group = EKindGroup::decoration;
            break;
        case LK_SHOWSTOPPER:
        case LK_CRITICAL:
            group = EKindGroup::stops;
            break;
        case LK_EXCEPTION:
        case LK_ERROR:
            group = EKindGroup::error;
            break;
        case LK_HINT:
        case LK_IMPORTANT:
        case LK_VERYVERBOSE:
            group = EKindGroup::hint;
            break;
        case LK_WARNING:
        case LK_DEBUG:
            group = EKindGroup::warning;
            break;
        default:
            break;
    }
    const TPair& pair = looks[static_cast<std::size_t>(group)];
    return dark ? pair.dark : pair.light;
}

[[nodiscard]] QColor argb(TLogColor color) {
    return QColor::fromRgba(color);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// The link between the engine's threads and the view: the root's display item, the settings the rows read, and the
// work that waits for the main thread.

class TLogTreeLink final : public ILogEventGuiAdapter, public ILogGuiGlobalSetting {
public:
    explicit TLogTreeLink(TZorvLogTreeview* view) : view_(view) {}

    // The root's display item.
    [[nodiscard]] void* gui_object() const override { return view_; }
    [[nodiscard]] ILogEventRef log_event() const override {
        const std::scoped_lock lock(lock_);
        return root_.lock();
    }
    [[nodiscard]] std::shared_ptr<ILogGuiGlobalSetting> global_setting() const override {
        return std::const_pointer_cast<TLogTreeLink>(self_.lock());
    }
    [[nodiscard]] std::string StyleLookup() const override { return "ZorvLogTreeViewStyle"; }
    void set_StyleLookup(std::string_view) override {}
    void update_events(const ILogEventRef& item, bool appended) override {
        if (item && appended) {
            enqueue([&] { added_.push_back(item); });
        }
    }
    void delete_events() override {}
    void sync_events() override {}
    void refresh_style() override {}

    // The settings.
    [[nodiscard]] std::string GetLogItemStyleLookup(const ILogEventRef& event) const override {
        return styles.style_of(event ? event->log_type() : LK_UNDEFINED);
    }
    [[nodiscard]] TLogColor GetLogItemBgColor(const ILogEventRef& event) const override {
        return styles.FBgColors[kind_index(event ? event->log_type() : LK_UNDEFINED)];
    }
    [[nodiscard]] std::int32_t events_display_limit() const override { return styles.Fevents_display_limit; }
    void set_events_display_limit(std::int32_t limit) override { styles.Fevents_display_limit = limit; }
    [[nodiscard]] bool translated() const override { return styles.Ftranslated; }
    void set_translated(bool value) override {
        if (view_ != nullptr) {
            view_->set_translated(value);
        }
    }
    [[nodiscard]] std::int32_t minimum_height() const override { return styles.Fminimum_height; }
    void set_minimum_height(std::int32_t height) override {
        if (view_ != nullptr) {
            view_->set_minimum_height(height);
        }
    }

    /// A row's change, from any thread.
    void row_changed(const std::shared_ptr<TZorvLogTreeviewItem>& item) {
        enqueue([&] { changed_.push_back(item); });
    }
    void row_deleted(const std::shared_ptr<TZorvLogTreeviewItem>& item) {
        enqueue([&] { deleted_.push_back(item); });
    }

    void set_root(const ILogGroupRef& root) {
        const std::scoped_lock lock(lock_);
        root_ = root;
        added_.clear();
    }

    struct Pending {
        TLogEventList added;
        std::vector<std::weak_ptr<TZorvLogTreeviewItem>> changed;
        std::vector<std::weak_ptr<TZorvLogTreeviewItem>> deleted;
    };
    Pending take() {
        const std::scoped_lock lock(lock_);
        posted_ = false;
        return {std::exchange(added_, {}), std::exchange(changed_, {}), std::exchange(deleted_, {})};
    }

    /// Main thread: the view is gone, so posted work finds nothing.
    void detach() {
        view_ = nullptr;
        const std::scoped_lock lock(lock_);
        added_.clear();
        changed_.clear();
        deleted_.clear();
    }

    TLogItemStyleLookups styles;
    std::weak_ptr<TLogTreeLink> self_;
    TZorvLogTreeview* view_;  ///< read on the main thread only

private:
    template <class Add>
    void enqueue(Add add) {
        bool post = false;
        {
            const std::scoped_lock lock(lock_);
            add();
            post = !std::exchange(posted_, true);
        }
        if (post) {
            // One call takes everything that has gathered until it runs.
            post_to_main_thread([link = self_.lock()] {
                if (link && link->view_ != nullptr) {
                    link->view_->apply_pending();
                } else if (link) {
                    (void)link->take();
                }
            });
        }
    }

    mutable std::mutex lock_;
    std::weak_ptr<ILogEvent> root_;
    TLogEventList added_;
    std::vector<std::weak_ptr<TZorvLogTreeviewItem>> changed_;
    std::vector<std::weak_ptr<TZorvLogTreeviewItem>> deleted_;
    bool posted_ = false;
};

// ---------------------------------------------------------------------------------------------------------------

TLogItemStyleLookups::TLogItemStyleLookups() {
    std::copy(default_styles.begin(), default_styles.end(), FStyles.begin());
}

void TLogItemStyleLookups::assign(const TLogItemStyleLookups& source) {
    FStyles = source.FStyles;
    FBgColors = source.FBgColors;
    Fevents_display_limit = source.Fevents_display_limit;
    Ftranslated = source.Ftranslated;
}

const std::string& TLogItemStyleLookups::style_of(Tlog_kind kind) const {
    const std::string& own = FStyles[kind_index(kind)];
    return own.empty() ? FStyles[log_style_count - 1] : own;
}

TLogItemStyleLookups TLogItemStyleLookups::log_viewer() {
    TLogItemStyleLookups styles;
    styles.Ftranslated = false;
    styles.Fminimum_height = 24;
    return styles;
}

// ---------------------------------------------------------------------------------------------------------------

TZorvLogTreeviewItem::TZorvLogTreeviewItem(const ILogEventRef& event, std::shared_ptr<TLogTreeLink> link,
                                           TZorvLogTreeviewItem* parent)
    : parent_item(parent), NmLogEvent(event), NmGuiSettings(std::move(link)) {
    kind = event->log_type();
    is_group = std::dynamic_pointer_cast<ILogGroup>(event) != nullptr;
    Fstyle = NmGuiSettings->GetLogItemStyleLookup(event);
}

void* TZorvLogTreeviewItem::gui_object() const {
    return NmGuiSettings->view_;
}

std::shared_ptr<ILogGuiGlobalSetting> TZorvLogTreeviewItem::global_setting() const {
    return NmGuiSettings;
}

void TZorvLogTreeviewItem::update_events(const ILogEventRef&, bool) {
    if (FNeedGuiRefresh.exchange(1) == 0 && !Fgone.load()) {
        NmGuiSettings->row_changed(shared_from_this());
    }
}

void TZorvLogTreeviewItem::delete_events() {
    if (!Fgone.exchange(true)) {
        // The event is going: nothing may reach it any more.
        NmLogEvent.reset();
        NmGuiSettings->row_deleted(shared_from_this());
    }
}

void TZorvLogTreeviewItem::detach() noexcept {
    Fgone.store(true);
    parent_item = nullptr;
}

bool TZorvLogTreeviewItem::can_fetch_more() const {
    if (!is_group) {
        return false;
    }
    const auto group = std::dynamic_pointer_cast<ILogGroup>(NmLogEvent.lock());
    if (!group) {
        return false;
    }
    const std::int32_t limit = NmGuiSettings->events_display_limit();
    const std::size_t cap = limit <= 0 ? std::numeric_limits<std::size_t>::max() : static_cast<std::size_t>(limit);
    return children.size() < std::min<std::size_t>(group->child_count(), cap);
}

void TZorvLogTreeviewItem::sync_events() {
    auto* view = NmGuiSettings->view_;
    const auto group = std::dynamic_pointer_cast<ILogGroup>(NmLogEvent.lock());
    if (view == nullptr || !group) {
        return;
    }
    fetched = true;
    const std::int32_t limit = NmGuiSettings->events_display_limit();
    TLogEventList events = group->child_list();
    if (limit > 0 && events.size() > static_cast<std::size_t>(limit)) {
        events.resize(static_cast<std::size_t>(limit));
    }
    // Rows are matched to events by identity: a row whose event went keeps no other event's place.
    std::unordered_set<const ILogEvent*> shown;
    for (const auto& child : children) {
        if (const auto event = child->log_event()) {
            shown.insert(event.get());
        }
    }
    TLogEventList tail;
    std::size_t position = 0;
    for (const ILogEventRef& event : events) {
        if (shown.contains(event.get())) {
            while (position < children.size() && children[position]->log_event() != event) {
                ++position;
            }
            position = std::min(position + 1, children.size());
            continue;
        }
        if (position >= children.size()) {
            tail.push_back(event);
        } else {
            view->model_of().insert_row(this, static_cast<int>(position), event, NmGuiSettings);
            ++position;
        }
    }
    if (!tail.empty()) {
        view->model_of().append_rows(this, tail, NmGuiSettings);
    }
}

void TZorvLogTreeviewItem::refresh_style() {
    const ILogEventRef event = NmLogEvent.lock();
    if (!event) {
        return;
    }
    kind = event->log_type();
    file_uri = qt_text(event->file_uri());
    file_exists = !file_uri.isEmpty() && zorv::file_exists(event->file_uri(), true);
    when = qt_text(format_date_time("hh:nn:ss.zzz", event->when()));
    count = qt_text(translate_fmt(ZORV_TX("%d event(s)"), static_cast<std::int64_t>(event->child_count())));
    const std::vector<std::string> lines = NmGuiSettings->translated()
                                               ? event->gettranslatedtextArrayWithIndent(0, "", "", "")
                                               : event->gettextArrayWithIndent(0, "", "", "");
    line_count = std::max<int>(1, static_cast<int>(lines.size()));
    text.clear();
    if (lines.empty() && is_group) {
        // A group without a title line shows its name.
        if (const auto group = std::dynamic_pointer_cast<ILogGroup>(event)) {
            text = qt_text(group->group_id());
        }
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            text += QStringLiteral("\r\n");
        }
        text += qt_text(lines[i]);
    }
    const std::uint32_t repeats = event->repeat_count();
    repeat = repeats > 0 ? qt_text(translate_fmt(ZORV_TX("repeated %d time(s)"), static_cast<std::int64_t>(repeats)))
                         : QString();
}

bool TZorvLogTreeviewItem::refresh_if_pending() {
    int expected = 1;
    if (!FNeedGuiRefresh.compare_exchange_strong(expected, 0)) {
        return false;
    }
    if (fetched) {
        sync_events();
    }
    refresh_style();
    return true;
}

// ---------------------------------------------------------------------------------------------------------------

TLogTreeModel::TLogTreeModel(TZorvLogTreeview& view) : QAbstractItemModel(&view), view_(view) {}

TLogTreeModel::~TLogTreeModel() = default;

TZorvLogTreeviewItem* TLogTreeModel::item_of(const QModelIndex& index) {
    return index.isValid() ? static_cast<TZorvLogTreeviewItem*>(index.internalPointer()) : nullptr;
}

QModelIndex TLogTreeModel::index_of(const TZorvLogTreeviewItem* item) const {
    return item == nullptr ? QModelIndex() : createIndex(item->row, 0, item);
}

QModelIndex TLogTreeModel::index(int row, int column, const QModelIndex& parent) const {
    if (column != 0 || row < 0) {
        return {};
    }
    const auto* owner = item_of(parent);
    const auto& rows = owner != nullptr ? owner->children : top_;
    return static_cast<std::size_t>(row) < rows.size() ? createIndex(row, 0, rows[row].get()) : QModelIndex();
}

QModelIndex TLogTreeModel::parent(const QModelIndex& child) const {
    const auto* item = item_of(child);
    return item != nullptr ? index_of(item->parent_item) : QModelIndex();
}

int TLogTreeModel::rowCount(const QModelIndex& parent) const {
    if (parent.column() > 0) {
        return 0;
    }
    const auto* owner = item_of(parent);
    return static_cast<int>(owner != nullptr ? owner->children.size() : top_.size());
}

int TLogTreeModel::columnCount(const QModelIndex&) const {
    return 1;
}

bool TLogTreeModel::hasChildren(const QModelIndex& parent) const {
    const auto* owner = item_of(parent);
    if (owner == nullptr) {
        return !top_.empty();
    }
    return !owner->children.empty() || owner->can_fetch_more();
}

bool TLogTreeModel::canFetchMore(const QModelIndex& parent) const {
    const auto* owner = item_of(parent);
    return owner != nullptr && owner->can_fetch_more();
}

void TLogTreeModel::fetchMore(const QModelIndex& parent) {
    if (auto* owner = item_of(parent)) {
        owner->sync_events();
    }
}

QVariant TLogTreeModel::data(const QModelIndex& index, int role) const {
    auto* item = item_of(index);
    if (item == nullptr) {
        return {};
    }
    item->refresh_if_pending();
    switch (role) {
        case Qt::DisplayRole:
            return item->text;
        case Qt::ToolTipRole:
        case Qt::AccessibleDescriptionRole:
            return qt_text(log_kind_to_text(item->kind));
        case Qt::AccessibleTextRole:
            return qt_text(log_kind_to_text(item->kind)) + QStringLiteral(", ") + item->when + QStringLiteral(": ") +
                   item->text;
        default:
            return {};
    }
}

std::vector<TZorvLogTreeviewItemRef>& TLogTreeModel::siblings_of(TZorvLogTreeviewItem* parent) {
    return parent != nullptr ? parent->children : top_;
}

void TLogTreeModel::renumber(std::vector<TZorvLogTreeviewItemRef>& rows, std::size_t from) {
    for (std::size_t i = from; i < rows.size(); ++i) {
        rows[i]->row = static_cast<int>(i);
    }
}

namespace {

TZorvLogTreeviewItemRef make_row(const ILogEventRef& event, const std::shared_ptr<TLogTreeLink>& link,
                                 TZorvLogTreeviewItem* parent, int row) {
    auto item = std::make_shared<TZorvLogTreeviewItem>(event, link, parent);
    item->row = row;
    event->register_gui_adapter(item);
    return item;
}

/// Ends every registration below and including `item`, so that no event keeps a row alive.
void unregister(TZorvLogTreeviewItem& item) {
    item.detach();
    if (const auto event = item.log_event()) {
        ILogEventGuiAdapterRef current;
        if (event->have_gui_adapter(current) && current.get() == &item) {
            event->register_gui_adapter(nullptr);
        }
    }
    for (const auto& child : item.children) {
        unregister(*child);
    }
}

}  // namespace

void TLogTreeModel::rebuild(const TLogEventList& events, const std::shared_ptr<TLogTreeLink>& link) {
    beginResetModel();
    for (const auto& item : top_) {
        unregister(*item);
    }
    top_.clear();
    top_.reserve(events.size());
    for (const ILogEventRef& event : events) {
        top_.push_back(make_row(event, link, nullptr, static_cast<int>(top_.size())));
    }
    endResetModel();
}

void TLogTreeModel::append_rows(TZorvLogTreeviewItem* parent, const TLogEventList& events,
                                const std::shared_ptr<TLogTreeLink>& link) {
    if (events.empty()) {
        return;
    }
    auto& rows = siblings_of(parent);
    const int first = static_cast<int>(rows.size());
    beginInsertRows(index_of(parent), first, first + static_cast<int>(events.size()) - 1);
    for (const ILogEventRef& event : events) {
        rows.push_back(make_row(event, link, parent, static_cast<int>(rows.size())));
    }
    endInsertRows();
}

void TLogTreeModel::insert_row(TZorvLogTreeviewItem* parent, int position, const ILogEventRef& event,
                               const std::shared_ptr<TLogTreeLink>& link) {
    auto& rows = siblings_of(parent);
    beginInsertRows(index_of(parent), position, position);
    rows.insert(rows.begin() + position, make_row(event, link, parent, position));
    renumber(rows, static_cast<std::size_t>(position));
    endInsertRows();
}

void TLogTreeModel::remove_rows(const std::vector<TZorvLogTreeviewItemRef>& items) {
    // Only rows that are still in the tree, whose ancestors stay: a removed group takes its rows along.
    std::unordered_set<const TZorvLogTreeviewItem*> doomed;
    for (const auto& item : items) {
        doomed.insert(item.get());
    }
    std::vector<TZorvLogTreeviewItemRef> attached;
    for (const auto& item : items) {
        bool inside = true;
        for (auto* up = item->parent_item; up != nullptr; up = up->parent_item) {
            if (doomed.contains(up)) {
                inside = false;
                break;
            }
        }
        const auto& rows = siblings_of(item->parent_item);
        if (inside && static_cast<std::size_t>(item->row) < rows.size() && rows[item->row] == item) {
            attached.push_back(item);
        }
    }
    if (attached.empty()) {
        return;
    }
    // Each removal renumbers the rows after it, so many at once go in one reset.
    constexpr std::size_t one_by_one = 32;
    if (attached.size() > one_by_one) {
        beginResetModel();
        std::unordered_set<TZorvLogTreeviewItem*> parents;
        for (const auto& item : attached) {
            parents.insert(item->parent_item);
            unregister(*item);
        }
        for (auto* parent : parents) {
            auto& rows = siblings_of(parent);
            std::erase_if(rows, [&](const TZorvLogTreeviewItemRef& row) { return doomed.contains(row.get()); });
            renumber(rows, 0);
        }
        endResetModel();
        return;
    }
    for (const auto& item : attached) {
        TZorvLogTreeviewItem* parent = item->parent_item;
        auto& rows = siblings_of(parent);
        const int row = item->row;
        beginRemoveRows(index_of(parent), row, row);
        unregister(*item);
        rows.erase(rows.begin() + row);
        renumber(rows, static_cast<std::size_t>(row));
        endRemoveRows();
    }
}

void TLogTreeModel::row_changed(TZorvLogTreeviewItem* item) {
    const QModelIndex index = index_of(item);
    emit dataChanged(index, index);
}

void TLogTreeModel::for_each(const std::function<void(TZorvLogTreeviewItem&)>& visit) const {
    std::function<void(const std::vector<TZorvLogTreeviewItemRef>&)> walk =
        [&](const std::vector<TZorvLogTreeviewItemRef>& rows) {
            for (const auto& row : rows) {
                visit(*row);
                walk(row->children);
            }
        };
    walk(top_);
}

// ---------------------------------------------------------------------------------------------------------------

TLogItemDelegate::TLogItemDelegate(TZorvLogTreeview& view) : QStyledItemDelegate(&view), view_(view) {}

QRect TLogItemDelegate::button_rect(const QRect& rect, EButton button) const {
    const int size = px(24);
    const int gap = px(4);
    const int top = rect.top() + (std::min(rect.height(), px(24) + px(8)) - size) / 2;
    const int right = rect.right() - px(8);
    switch (button) {
        case EButton::copy:
            return {right - size + 1, top, size, size};
        case EButton::open:
            return {right - 2 * size - gap + 1, top, size, size};
        case EButton::none:
            break;
    }
    return {};
}

QSize TLogItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    auto* item = TLogTreeModel::item_of(index);
    if (item == nullptr) {
        return QStyledItemDelegate::sizeHint(option, index);
    }
    item->refresh_if_pending();
    const QFontMetrics metrics(option.font);
    const int text_height = (metrics.height() + 1) * item->line_count + px(8);
    return {px(200), std::max(px(view_.item_styles().Fminimum_height), text_height)};
}

void TLogItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    auto* item = TLogTreeModel::item_of(index);
    if (item == nullptr) {
        return;
    }
    item->refresh_if_pending();
    const Theme& theme = Theme::instance();
    const TKindLook look = look_of(item->kind, theme.is_dark());
    const TLogColor own = view_.item_styles().FBgColors[kind_index(item->kind)];
    const bool selected = option.state.testFlag(QStyle::State_Selected);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect card = option.rect.adjusted(0, px(1), -px(2), -px(1));
    QColor fill = own != 0 ? argb(own) : QColor::fromRgba(look.fill);
    if (selected) {
        fill = theme.color(EThemeColor::selection);
    }
    QPainterPath shape;
    shape.addRoundedRect(QRectF(card), px(4), px(4));
    painter->fillPath(shape, fill);
    if (pulses(item->kind) && !selected) {
        view_.Fpulsing = true;
        QColor glow = theme.color(EThemeColor::danger);
        glow.setAlphaF(static_cast<float>(view_.pulse_opacity() * 0.35));
        painter->fillPath(shape, glow);
    }
    // The kind's edge.
    painter->fillRect(QRect(card.left(), card.top() + px(2), px(3), card.height() - px(4)),
                      QColor::fromRgba(look.edge));

    const QColor text_colour = selected ? theme.color(EThemeColor::text) : QColor::fromRgba(look.text);
    const bool filled = look.filled && !selected;
    QColor muted = text_colour;
    if (!filled) {
        muted.setAlphaF(0.72F);
    }
    int x = card.left() + px(8);
    const int line = QFontMetrics(option.font).height() + 1;
    const int first_line_top = card.top() + (std::min(card.height(), line + px(8)) - line) / 2;

    const int icon = px(16);
    // On a filled row the icon takes the row's text colour; elsewhere the kind's edge colour, or the muted text's
    // where the edge says nothing of the kind.
    const QColor icon_colour = filled ? text_colour : look.plain ? muted : QColor::fromRgba(look.edge);
    const QPixmap picture = themed_pixmap(kind_icons[kind_index(item->kind)], 16, icon_colour,
                                          painter->device() != nullptr ? painter->device()->devicePixelRatioF() : 1.0);
    painter->drawPixmap(QRect(x, first_line_top + (line - icon) / 2, icon, icon), picture);
    x += icon + px(8);

    painter->setFont(option.font);
    const QFontMetrics metrics(option.font);
    const QString stamp = item->is_group ? item->count : item->when;
    if (item->kind != LK_DECORATION) {
        painter->setPen(muted);
        const int width = metrics.horizontalAdvance(QStringLiteral("00:00:00.000 "));
        painter->drawText(QRect(x, first_line_top, width, line), Qt::AlignLeft | Qt::AlignVCenter, stamp);
        x += std::max(width, metrics.horizontalAdvance(stamp) + px(8));
    }

    int right = button_rect(option.rect, EButton::open).left() - px(8);
    if (!item->repeat.isEmpty()) {
        const int width = metrics.horizontalAdvance(item->repeat) + px(16);
        const QRect badge(right - width, first_line_top, width, line);
        QPainterPath pill;
        pill.addRoundedRect(QRectF(badge), line / 2.0, line / 2.0);
        painter->fillPath(pill, theme.color(EThemeColor::surface_alt));
        painter->setPen(theme.color(EThemeColor::text_muted));
        painter->drawText(badge, Qt::AlignCenter, item->repeat);
        right = badge.left() - px(8);
    }

    painter->setPen(text_colour);
    const QRect text_area(x, first_line_top, std::max(0, right - x), card.bottom() - first_line_top);
    const QStringList lines = item->text.split(QStringLiteral("\r\n"));
    for (int i = 0; i < lines.size(); ++i) {
        const QRect one(text_area.left(), text_area.top() + i * line, text_area.width(), line);
        painter->drawText(one, Qt::AlignLeft | Qt::AlignVCenter,
                          metrics.elidedText(lines[i], Qt::ElideRight, text_area.width()));
    }

    // The buttons show fully under the pointer and faintly elsewhere.
    const auto draw_button = [&](EButton which, std::string_view name, bool enabled) {
        const QRect place = button_rect(option.rect, which);
        const bool hot = enabled && hovered_ == index && hovered_button_ == which;
        painter->setOpacity(!enabled ? 0.25 : hot ? 1.0 : 0.4);
        if (hot) {
            QPainterPath back;
            back.addRoundedRect(QRectF(place), px(4), px(4));
            painter->fillPath(back, theme.color(EThemeColor::surface_alt));
        }
        const int inner = px(16);
        painter->drawPixmap(
            QRect(place.left() + (place.width() - inner) / 2, place.top() + (place.height() - inner) / 2, inner, inner),
            themed_pixmap(name, 16, filled ? text_colour : theme.color(EThemeColor::text)));
        painter->setOpacity(1.0);
    };
    draw_button(EButton::copy, "log-copy", true);
    if (!item->file_uri.isEmpty()) {
        draw_button(EButton::open, "open", item->file_exists);
    }
    painter->restore();
}

bool TLogItemDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) {
    auto* item = TLogTreeModel::item_of(index);
    if (item == nullptr) {
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    }
    const auto which = [&](const QPoint& at) {
        if (button_rect(option.rect, EButton::copy).contains(at)) {
            return EButton::copy;
        }
        if (!item->file_uri.isEmpty() && button_rect(option.rect, EButton::open).contains(at)) {
            return EButton::open;
        }
        return EButton::none;
    };
    if (event->type() == QEvent::MouseMove) {
        const EButton now = which(static_cast<QMouseEvent*>(event)->position().toPoint());
        if (hovered_ != index || hovered_button_ != now) {
            hovered_ = index;
            hovered_button_ = now;
            view_.viewport()->update();
        }
        return false;
    }
    if (event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            switch (which(mouse->position().toPoint())) {
                case EButton::copy:
                    view_.copy_selection();
                    return true;
                case EButton::open:
                    if (item->file_exists) {
                        view_.open_file(item->file_uri);
                    }
                    return true;
                case EButton::none:
                    break;
            }
        }
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

bool TLogItemDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) {
    auto* item = TLogTreeModel::item_of(index);
    if (item != nullptr && event->type() == QEvent::ToolTip) {
        QString tip = qt_text(log_kind_to_text(item->kind));
        if (button_rect(option.rect, EButton::copy).contains(event->pos())) {
            tip = qt_text(translate(ZORV_TX("Copy the selected entries")));
        } else if (!item->file_uri.isEmpty() && button_rect(option.rect, EButton::open).contains(event->pos())) {
            tip = qt_text(translate(ZORV_TX("Open"))) + QStringLiteral(" ") + item->file_uri;
        }
        QToolTip::showText(event->globalPos(), tip, view);
        return true;
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

// ---------------------------------------------------------------------------------------------------------------

TZorvLogTreeview::TZorvLogTreeview(QWidget* parent) : QTreeView(parent), Flink(std::make_shared<TLogTreeLink>(this)) {
    Flink->self_ = Flink;
    Fmodel = new TLogTreeModel(*this);
    Fdelegate = new TLogItemDelegate(*this);
    setModel(Fmodel);
    setItemDelegate(Fdelegate);
    setHeaderHidden(true);
    setUniformRowHeights(false);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setMouseTracking(true);
    setAnimated(false);
    setObjectName(QStringLiteral("ZorvLogTreeview"));
    setAccessibleName(qt_text(translate(ZORV_TX("Log entries"))));
    Theme::set_style_lookup(*this, "ZorvLogTreeViewStyle");
    connect(&Theme::instance(), &Theme::changed, this, [this] {
        // Heights follow the font.
        scheduleDelayedItemsLayout();
    });
    Fpulse_timer = startTimer(100);
}

TZorvLogTreeview::~TZorvLogTreeview() {
    Flink->detach();
    if (Fdisplay_root) {
        Fdisplay_root->register_gui_adapter(nullptr);
    }
    for (const auto& item : Fmodel->top()) {
        unregister(*item);
    }
}

const TLogItemStyleLookups& TZorvLogTreeview::item_styles() const {
    return Flink->styles;
}

void TZorvLogTreeview::set_display_root(const ILogGroupRef& root) {
    if (root == Fdisplay_root) {
        return;
    }
    if (Fdisplay_root) {
        Fdisplay_root->register_gui_adapter(nullptr);
    }
    Fdisplay_root = root;
    Flink->set_root(root);
    // Registered before the list is taken, so that no event falls between the two; an event seen twice gets one row.
    if (root) {
        root->register_gui_adapter(Flink);
    }
    Fmodel->rebuild(root ? root->child_list() : TLogEventList{}, Flink);
}

ILogEventRef TZorvLogTreeview::selected_event() const {
    auto* item = TLogTreeModel::item_of(currentIndex());
    if (item == nullptr || !selectionModel()->isSelected(currentIndex())) {
        const QModelIndexList rows = selectionModel()->selectedRows();
        item = rows.isEmpty() ? nullptr : TLogTreeModel::item_of(rows.front());
    }
    return item != nullptr ? item->log_event() : nullptr;
}

void TZorvLogTreeview::apply_pending() {
    TLogTreeLink::Pending pending = Flink->take();
    // Removals first, so that a row that came and went leaves nothing.
    std::vector<TZorvLogTreeviewItemRef> gone;
    for (const auto& weak : pending.deleted) {
        if (auto item = weak.lock()) {
            gone.push_back(std::move(item));
        }
    }
    Fmodel->remove_rows(gone);

    if (Fdisplay_root && !pending.added.empty()) {
        TLogEventList fresh;
        fresh.reserve(pending.added.size());
        for (const ILogEventRef& event : pending.added) {
            ILogEventGuiAdapterRef adapter;
            if (event->parent() == Fdisplay_root && !event->have_gui_adapter(adapter)) {
                fresh.push_back(event);
            }
        }
        Fmodel->append_rows(nullptr, fresh, Flink);
    }

    bool relayout = false;
    for (const auto& weak : pending.changed) {
        const auto item = weak.lock();
        if (!item || item->detached()) {
            continue;
        }
        const bool had_children = !item->children.empty();
        const int lines = item->line_count;
        if (item->refresh_if_pending()) {
            // A group that gets its first child needs its expander; a row that gets more lines a new height.
            relayout =
                relayout || (!had_children && !item->fetched && item->can_fetch_more()) || lines != item->line_count;
            Fmodel->row_changed(item.get());
        }
    }
    if (relayout) {
        scheduleDelayedItemsLayout();
    }
}

void TZorvLogTreeview::refresh_all(const std::function<bool(const TZorvLogTreeviewItem&)>& which) {
    Fmodel->for_each([&](TZorvLogTreeviewItem& item) {
        if (which(item)) {
            item.set_StyleLookup(Flink->styles.style_of(item.kind));
            item.refresh_style();
        }
    });
    scheduleDelayedItemsLayout();
    viewport()->update();
}

void TZorvLogTreeview::set_item_styles(const TLogItemStyleLookups& styles) {
    for (std::size_t k = 0; k < log_style_count; ++k) {
        set_LogItemStyleLookup(static_cast<Tlog_kind>(k), styles.FStyles[k]);
        set_LogItemBgColor(static_cast<Tlog_kind>(k), styles.FBgColors[k]);
    }
    set_events_display_limit(styles.Fevents_display_limit);
    set_translated(styles.Ftranslated);
}

void TZorvLogTreeview::set_LogItemStyleLookup(Tlog_kind kind, std::string_view style) {
    const std::size_t k = kind_index(kind);
    if (Flink->styles.FStyles[k] == style) {
        return;
    }
    Flink->styles.FStyles[k] = style;
    const bool is_default = k == log_style_count - 1;
    refresh_all([&](const TZorvLogTreeviewItem& item) {
        const std::size_t own = kind_index(item.kind);
        return is_default ? own == k || Flink->styles.FStyles[own].empty() : own == k;
    });
}

void TZorvLogTreeview::set_LogItemBgColor(Tlog_kind kind, TLogColor color) {
    const std::size_t k = kind_index(kind);
    if (Flink->styles.FBgColors[k] == color) {
        return;
    }
    Flink->styles.FBgColors[k] = color;
    refresh_all([&](const TZorvLogTreeviewItem& item) { return kind_index(item.kind) == k; });
}

void TZorvLogTreeview::set_events_display_limit(std::int32_t limit) {
    Flink->styles.Fevents_display_limit = limit;
}

void TZorvLogTreeview::set_translated(bool translated) {
    if (Flink->styles.Ftranslated == translated) {
        return;
    }
    Flink->styles.Ftranslated = translated;
    refresh_all([](const TZorvLogTreeviewItem&) { return true; });
}

void TZorvLogTreeview::set_minimum_height(std::int32_t height) {
    if (Flink->styles.Fminimum_height == height) {
        return;
    }
    Flink->styles.Fminimum_height = height;
    refresh_all([](const TZorvLogTreeviewItem&) { return true; });
}

void TZorvLogTreeview::copy_selection() {
    QModelIndexList rows = selectionModel() != nullptr ? selectionModel()->selectedRows() : QModelIndexList();
    if (!rows.isEmpty()) {
        // Display order, so that a group comes before its children and prints them once.
        std::vector<std::pair<int, QModelIndex>> ordered;
        for (const QModelIndex& row : rows) {
            ordered.emplace_back(visualRect(row).top(), row);
        }
        std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
            const auto depth = [](QModelIndex at) {
                std::vector<int> path;
                for (; at.isValid(); at = at.parent()) {
                    path.insert(path.begin(), at.row());
                }
                return path;
            };
            return depth(a.second) < depth(b.second);
        });
        const auto seen = new_duplicate_dictionary();
        std::string text;
        for (const auto& [top, row] : ordered) {
            if (const auto event = TLogTreeModel::item_of(row)->log_event()) {
                text += event->print(seen, 4, "{time} {type}", false, true);
            }
        }
        if (QClipboard* clipboard = QGuiApplication::clipboard()) {
            clipboard->setText(qt_text(text));
        }
    }
    emit OnCopyButtonClick();
}

void TZorvLogTreeview::open_file(const QString& path) {
    std::array<std::string, 2> names = {translate(ZORV_TX("Raw text log file")),
                                        translate(ZORV_TX("Download information file"))};
    (void)Fopen_tasks.run(
        "open file", [opening = FOpening, names = std::move(names), file = utf8_text(path)](const std::stop_token&) {
            const std::scoped_lock lock(opening->mutex);
            if (!opening->opener) {
                opening->opener = new_file_opener();
                // Both are plain text that the desktop has no program for.
                (void)opening->opener->associate({.name = names[0], .extension = ".rawlog", .assoc_extension = ".txt"});
                (void)opening->opener->associate({.name = names[1], .extension = ".info", .assoc_extension = ".txt"});
            }
            (void)opening->opener->open(file);
        });
}

bool TZorvLogTreeview::reveal_event(const ILogEventRef& event) {
    if (!event || !Fdisplay_root) {
        return false;
    }
    std::vector<ILogEventRef> chain{event};
    for (ILogGroupRef up = event->parent(); up && up != Fdisplay_root; up = up->parent()) {
        chain.insert(chain.begin(), up);
    }
    if (chain.front()->parent() != Fdisplay_root) {
        return false;
    }
    TZorvLogTreeviewItem* parent = nullptr;
    for (const ILogEventRef& step : chain) {
        const auto& rows = parent != nullptr ? parent->children : Fmodel->top();
        if (parent != nullptr && !parent->fetched) {
            parent->sync_events();
        }
        auto found = std::find_if(rows.begin(), rows.end(),
                                  [&](const TZorvLogTreeviewItemRef& row) { return row->log_event() == step; });
        if (found == rows.end()) {
            // Past the display limit: this one event gets its row all the same.
            Fmodel->append_rows(parent, {step}, Flink);
            found = std::prev(rows.end());
        }
        parent = found->get();
        if (step != event) {
            expand(Fmodel->index_of(parent));
        }
    }
    const QModelIndex target = Fmodel->index_of(parent);
    selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollTo(target, QAbstractItemView::PositionAtCenter);
    return true;
}

void TZorvLogTreeview::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        copy_selection();
        return;
    }
    QTreeView::keyPressEvent(event);
}

double TZorvLogTreeview::pulse_opacity() const {
    const auto ms = static_cast<double>(QDateTime::currentMSecsSinceEpoch() % 2000);
    const double phase = ms < 1000 ? ms / 1000 : (2000 - ms) / 1000;
    return 0.2 + 0.6 * phase;
}

void TZorvLogTreeview::timerEvent(QTimerEvent* event) {
    if (event->timerId() == Fpulse_timer) {
        if (std::exchange(Fpulsing, false) && Theme::instance().animations_enabled()) {
            viewport()->update();
        }
        return;
    }
    QTreeView::timerEvent(event);
}

}  // namespace zorv
