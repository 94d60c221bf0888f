// The log viewer's queries on a group, and the list of files that a tree's events refer to.

#include "core/log/log_objects.group.hpp"
#include "core/path/path.types.attributes.hpp"
#include "core/path/path.utils.information.hpp"
#include "core/platform/whole_file.hpp"

namespace zorv {
namespace {

bool included(Tlog_kinds kinds, Tlog_kind kind) noexcept {
    return kinds.empty() || kinds.contains(kind);
}

JsonObject file_entry(const ILogEventRef& event) {
    JsonObject entry;
    entry["entry_uid"] = event->uid();
    const std::string uri = event->file_uri();
    entry["uri"] = uri;
    TPathInformation info;
    const ENodeInfos wanted{ENodeInfo::ninf_path,          ENodeInfo::ninf_name,         ENodeInfo::ninf_size,
                            ENodeInfo::ninf_attribs,       ENodeInfo::ninf_creationtime, ENodeInfo::ninf_lastwritetime,
                            ENodeInfo::ninf_lastchangetime};
    bool available = false;
    try {
        available = get_path_information(uri, info, wanted, true);
    } catch (const Exception&) {
        available = false;  // a uri that is no valid path names no file
    }
    entry["available"] = available;
    if (available) {
        entry["size"] = info.Size;
        entry["path"] = info.Path;
        entry["attr"] = attributes_to_text(info.Attributes);
        entry["creation_time"] = info.CreationTime;
        entry["last_write_time"] = info.LastWriteTime;
        entry["last_change_time"] = info.LastChangeTime;
    }
    return entry;
}

}  // namespace

void TLogGroup::select_into(TLogEventList& result, Tlog_kinds sel_discard, const ILogEventRef& stop_at,
                            bool with_file_uri) const {
    const std::shared_lock lock(FMrew);
    for (const auto& child : FLogEvents) {
        if (child == stop_at) {
            return;
        }
        if (sel_discard.contains(child->log_type())) {
            continue;
        }
        if (with_file_uri && child->file_uri().empty()) {
            continue;
        }
        result.push_back(child);
    }
    // Parent before child: the sub-groups take their locks while this one is held.
    for (const auto& group : FLoggroups) {
        if (const auto* sub = dynamic_cast<const TLogGroup*>(group.get())) {
            sub->select_into(result, sel_discard, stop_at, with_file_uri);
        } else {
            const TLogEventList below = group->select(sel_discard, stop_at, with_file_uri);
            result.insert(result.end(), below.begin(), below.end());
        }
    }
}

TLogEventList TLogGroup::select(Tlog_kinds sel_discard, const ILogEventRef& stop_at, bool with_file_uri) const {
    TLogEventList result;
    select_into(result, sel_discard, stop_at, with_file_uri);
    return result;
}

std::vector<ILogEventGuiAdapterRef> TLogGroup::select_gui(Tlog_kinds sel_include, std::int32_t depth) const {
    std::vector<ILogEventGuiAdapterRef> result;
    for (const auto& child : child_list()) {
        ILogEventGuiAdapterRef adapter;
        if (included(sel_include, child->log_type()) && child->have_gui_adapter(adapter)) {
            result.push_back(std::move(adapter));
        }
        if (depth > 0) {
            if (const auto group = std::dynamic_pointer_cast<ILogGroup>(child)) {
                auto below = group->select_gui(sel_include, depth - 1);
                result.insert(result.end(), std::make_move_iterator(below.begin()),
                              std::make_move_iterator(below.end()));
            }
        }
    }
    return result;
}

bool TLogGroup::select_next(ILogEventRef& event, Tlog_kinds sel_include) const {
    const std::int64_t after = event ? event->ticks() : 0;
    for (const auto& child : child_list()) {
        if (child->ticks() > after && included(sel_include, child->log_type())) {
            event = child;
            return true;
        }
        if (const auto group = std::dynamic_pointer_cast<ILogGroup>(child)) {
            // The sub-group looks for events after the same ticks.
            ILogEventRef found = event;
            if (group->select_next(found, sel_include)) {
                event = std::move(found);
                return true;
            }
        }
    }
    return false;
}

bool TLogGroup::select_last(ILogEventRef& event, Tlog_kind min_kind) const {
    const std::shared_lock lock(FMrew);
    for (auto it = FLogEvents.rbegin(); it != FLogEvents.rend(); ++it) {
        if (static_cast<int>((*it)->log_type()) <= static_cast<int>(min_kind)) {
            event = *it;
            return true;
        }
    }
    event.reset();
    return false;
}

std::int32_t TLogGroup::write_external_filelist(std::string_view target_path, Tlog_kind min_kind) const {
    const TLogEventList events = select({}, nullptr, true);
    if (events.empty()) {
        return 0;
    }
    JsonArray fileset;
    for (const auto& event : events) {
        if (static_cast<int>(event->log_type()) <= static_cast<int>(min_kind)) {
            fileset.emplace_back(file_entry(event));
        }
    }
    JsonObject document;
    document["fileset_size"] = static_cast<double>(events.size());
    document["fileset"] = std::move(fileset);
    const std::string text = write_json(document, JsonStyle{.ascii = true});
    if (replace_file(target_path, to_bytes(text), 0600)) {
        return -1;
    }
    return static_cast<std::int32_t>(events.size());
}

}  // namespace zorv
