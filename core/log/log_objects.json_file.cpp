// The JSON objects of the log classes. A JSON log file is these objects, one per saved object in the order of the
// binary log, written compactly as UTF-16LE without mark or separator.

#include <array>
#include <cmath>

#include "core/base/asm_helpers.hpp"
#include "core/base/unicode.hpp"
#include "core/base/utils.rtti.hpp"
#include "core/log/log_objects.context.hpp"
#include "core/log/log_objects.group.hpp"
#include "core/text/strings.encoding.base64.hpp"

namespace zorv {
namespace {

using enum EVarRecKind;

constexpr std::size_t chrono_size = 24;

/// Puts the members into `target`, or into a new object under the class name.
template <class Fill>
void save_wrapped(JsonObject& target, bool embed_classname, std::string_view class_name, Fill&& fill) {
    if (!embed_classname) {
        fill(target);
        return;
    }
    JsonObject inner;
    fill(inner);
    target[class_name] = std::move(inner);
}

JsonValue param_value(const TVarRec& param, bool& has_value) {
    has_value = true;
    switch (param.kind()) {
        case integer:
        case pointer:
        case int64:
            return param.integer();
        case boolean:
            return param.integer() != 0;
        case extended:
            return param.number();
        case currency:
            return static_cast<double>(param.integer()) / 10000.0;
        case ansi_char:
        case wide_char:
        case short_string:
        case ansi_char_pointer:
        case wide_char_pointer:
        case ansi_string:
        case variant:
        case wide_string:
        case unicode_string:
            return JsonValue(param.text());
        default:
            has_value = false;
            return nullptr;
    }
}

TVarRec param_from_json(const JsonView& item) {
    const auto kind = static_cast<EVarRecKind>(std::clamp<std::int64_t>(item["t"].integer(), 0, 255));
    const JsonView value = item["v"];
    switch (kind) {
        case integer:
            return {kind, std::int64_t{value.int32()}};
        case boolean:
            return {kind, std::int64_t{value.boolean()}};
        case ansi_char: {
            const std::string text = value.text();
            return {kind, std::int64_t{text.empty() ? 0 : static_cast<unsigned char>(text[0])}};
        }
        case extended:
            return {kind, value.number()};
        case short_string: {
            std::string text = value.text();
            if (text.size() > 254) {
                text.resize(254);
            }
            return {kind, std::move(text)};
        }
        case pointer:
        case int64:
            return {kind, value.integer()};
        case wide_char: {
            const std::u16string units = utf8_to_utf16(value.text());
            return {kind, std::int64_t{units.empty() ? 0 : units[0]}};
        }
        case currency:
            return {kind, static_cast<std::int64_t>(std::llround(value.number() * 10000.0))};
        case ansi_char_pointer:
        case wide_char_pointer:
        case ansi_string:
        case variant:
        case wide_string:
        case unicode_string:
            return {kind, value.text()};
        default:
            // References of the writing process mean nothing here: the kind alone.
            return {kind, std::int64_t{0}};
    }
}

TBytes chrono_bytes(const THRChrono& chrono) {
    TBytes bytes(chrono_size);
    const std::span<std::byte> view(bytes);
    write_little_endian<8>(static_cast<std::uint64_t>(chrono.FStart_time.Ticks), view.subspan<0, 8>());
    write_little_endian<8>(static_cast<std::uint64_t>(chrono.FTotal_time.Ticks), view.subspan<8, 8>());
    write_little_endian<4>(static_cast<std::uint32_t>(chrono.FRunning), view.subspan<16, 4>());
    return bytes;
}

std::optional<THRChrono> chrono_of(std::string_view base64) {
    const DecodedBytes decoded = base64_decode(base64);
    if (base64.empty() || !decoded.valid || decoded.value.size() != chrono_size) {
        return std::nullopt;
    }
    const std::span<const std::byte> view(decoded.value);
    THRChrono chrono;
    chrono.FStart_time.Ticks = static_cast<std::int64_t>(read_little_endian<8>(view.subspan<0, 8>()));
    chrono.FTotal_time.Ticks = static_cast<std::int64_t>(read_little_endian<8>(view.subspan<8, 8>()));
    chrono.FRunning = static_cast<std::int32_t>(read_little_endian<4>(view.subspan<16, 4>()));
    return chrono;
}

/// A dictionary's entries as an array, each saved by its own record; an entry of another class stands as {}.
template <typename Record, typename Entries>
JsonArray records_to_json(const Entries& entries) {
    JsonArray items;
    for (const auto& entry : entries) {
        JsonObject item;
        if (const auto* saver = dynamic_cast<const Record*>(entry.get())) {
            saver->save_to_json(item, false);
        }
        items.emplace_back(std::move(item));
    }
    return items;
}

}  // namespace

// ---- text line ----

void TLogTextFormatEntry::save_to_json(JsonObject& target, bool /*embed_classname*/) const {
    target["fmt"] = Ffmt_str;
    JsonArray params;
    params.reserve(FParams.size());
    for (const TVarRec& param : FParams) {
        JsonObject item;
        item["t"] = static_cast<int>(param.kind());
        bool has_value = false;
        JsonValue value = param_value(param, has_value);
        if (has_value) {
            item["v"] = std::move(value);
        }
        params.emplace_back(std::move(item));
    }
    target["a"] = std::move(params);
    target["c"] = static_cast<int>(checked());
}

void TLogTextFormatEntry::load_from_json(const JsonObject& source) {
    const JsonView view(source);
    Ffmt_str = view["fmt"].text();
    const std::int64_t mark = view["c"].integer();
    set_checked(mark >= 0 && mark < static_cast<std::int64_t>(check_value_count) ? static_cast<ECheckValue>(mark)
                                                                                 : cv_nothing);
    FParams.clear();
    // What this engine writes is "a"; "p" is the older name.
    const JsonView params = view["a"].is_array() ? view["a"] : view["p"];
    if (params.is_array()) {
        for (const JsonValue& item : params.array()) {
            FParams.push_back(param_from_json(JsonView(item)));
        }
    }
}

// ---- event, group, root ----

void TLogEvent::save_to_json(JsonObject& target, bool embed_classname) const {
    save_wrapped(target, embed_classname, class_name(), [this](JsonObject& object) {
        const std::shared_lock lock(FMrew);
        json_fields(object);
    });
}

void TLogEvent::json_fields(JsonObject& target) const {
    target["uid"] = Nmuid;
    target["log_type"] = static_cast<int>(Flog_type);
    target["when"] = Fwhen;
    target["when_ticks"] = Fwhen_ticks;
    target["last_ticks"] = Flast_ticks;
    if (const std::uint32_t context_uid = FContext ? FContext->uid() : Fcontext_uid; context_uid != 0) {
        target["context_uid"] = context_uid;
    }
    target["category"] = FCategory;
    JsonArray texts;
    texts.reserve(FTexts.size());
    for (const auto& line : FTexts) {
        JsonObject item;
        if (const auto* entry = dynamic_cast<const TLogTextFormatEntry*>(line.get())) {
            entry->save_to_json(item, false);
        }
        texts.emplace_back(std::move(item));
    }
    target["texts"] = std::move(texts);
    target["repeat_count"] = FRepeat_count.load();
    target["thread_id"] = Fthread_id;
    target["opaque"] = reinterpret_cast<std::uintptr_t>(Fopaque);
    if (FChrono.elapsed().Ticks > 0) {
        target["chrono"] = base64_encode(chrono_bytes(FChrono));
    }
    if (!Fextra_data.empty()) {
        target["extra_data"] = base64_encode(Fextra_data);
    }
    if (const ILogGroupRef group = Fparent_group.load().lock()) {
        target["group_uid"] = group->uid();
    }
}

void TLogEvent::load_from_json(const JsonObject& source) {
    const JsonView view(source);
    {
        const std::scoped_lock lock(FMrew);
        read_json_fields(source);
    }
    // The tree is asked without the event's lock: parent and root take theirs.
    ILogRootRef root;
    if (!have_root(root)) {
        return;
    }
    ILogContextRef context;
    if (const auto dictionary = root->context_dictionary()) {
        if (view["context_uid"].exists()) {
            dictionary->find(static_cast<std::uint32_t>(view["context_uid"].integer()), context);
        } else if (const std::string name = view["context"].text(); !name.empty()) {
            dictionary->find(name, context, true);
        }
    }
    if (context) {
        set_context(context);
    }
    ILogGroupRef group;
    if (view["group_uid"].exists() &&
        root->find_group(static_cast<std::uint32_t>(view["group_uid"].integer()), group)) {
        Fparent_group.store(group);
        Fparent_group_uid = group->uid();
    } else {
        Fparent_group.store({});
        Fparent_group_uid = 0;
    }
}

void TLogEvent::read_json_fields(const JsonObject& source) {
    const JsonView view(source);
    Nmuid = static_cast<std::uint32_t>(view["uid"].integer());
    const std::int64_t kind = view["log_type"].integer();
    Flog_type =
        kind >= 0 && kind <= static_cast<std::int64_t>(LK_UNDEFINED) ? static_cast<Tlog_kind>(kind) : LK_UNDEFINED;
    Fwhen = view["when"].number();
    Fwhen_ticks = view["when_ticks"].integer();
    Flast_ticks = view["last_ticks"].integer();
    Fcontext_uid = static_cast<std::uint32_t>(view["context_uid"].integer());
    FCategory = view["category"].text();
    FRepeat_count = static_cast<std::uint32_t>(view["repeat_count"].integer());
    Fthread_id = static_cast<std::uint64_t>(view["thread_id"].integer());
    Fopaque = reinterpret_cast<void*>(static_cast<std::uintptr_t>(view["opaque"].integer()));
    FTexts.clear();
    if (const JsonView texts = view["texts"]; texts.is_array()) {
        for (const JsonValue& item : texts.array()) {
            auto line = std::make_shared<TLogTextFormatEntry>(2);
            if (const auto* object = item.if_object()) {
                line->load_from_json(*object);
            }
            FTexts.push_back(std::move(line));
        }
    }
    if (const auto chrono = chrono_of(view["chrono"].text())) {
        FChrono = *chrono;
    }
    const std::string extra = view["extra_data"].text();
    const DecodedBytes decoded = base64_decode(extra);
    Fextra_data = !extra.empty() && decoded.valid ? decoded.value : TBytes();
}

void TLogGroup::json_fields(JsonObject& target) const {
    TLogEvent::json_fields(target);
    target["discard"] = set_to_text(&Fdiscard, type_info_of<Tlog_kinds>());
    target["group_id"] = Nmgroup_id;
    target["header"] = Fheader;
    target["footer"] = Ffooter;
}

void TLogGroup::read_json_fields(const JsonObject& source) {
    TLogEvent::read_json_fields(source);
    const JsonView view(source);
    // The stored set replaces the group's own.
    Tlog_kinds discard;
    (void)text_to_set(&discard, type_info_of<Tlog_kinds>(), view["discard"].text());
    Fdiscard = discard;
    Nmgroup_id = view["group_id"].text();
    Fheader = view["header"].text();
    Ffooter = view["footer"].text();
    FLoggroups.clear();
    FLogEvents.clear();
    const JsonView events = view["events"];
    if (!events.is_array()) {
        return;
    }
    for (const JsonValue& item : events.array()) {
        const JsonView child(item);
        std::shared_ptr<TLogEvent> event;
        if (child["class"].text() == "TLogEvent") {
            event = std::make_shared<TLogEvent>(TLogEvent::Empty{});
        } else {
            auto group = std::make_shared<TLogGroup>(std::string_view());
            FLoggroups.push_back(group);
            event = std::move(group);
        }
        if (const auto* object = item.if_object()) {
            event->load_from_json(*object);
        }
        event->set_parent(self_group());
        FLogEvents.push_back(std::move(event));
    }
}

// ---- context, category ----

void TLogContext::save_to_json(JsonObject& target, bool embed_classname) const {
    save_wrapped(target, embed_classname, "TLogContext", [this](JsonObject& object) {
        const std::shared_lock lock(FMrew);
        object["category"] = Fcategory;
        object["name"] = Fname;
        object["prefix"] = Fprefix;
        object["uid"] = NMuid;
        JsonArray opaques;
        for (const void* opaque : Fopaques) {
            opaques.emplace_back(reinterpret_cast<std::uintptr_t>(opaque));
        }
        object["opaques"] = std::move(opaques);
        JsonArray threads;
        for (const std::uint32_t id : FthreadIds) {
            threads.emplace_back(id);
        }
        object["threads"] = std::move(threads);
    });
}

void TLogContext::load_from_json(const JsonObject& source) {
    const JsonView view(source);
    const std::scoped_lock lock(FMrew);
    NMuid = static_cast<std::uint32_t>(view["uid"].integer());
    Fcategory = view["category"].text();
    Fname = view["name"].text();
    Fprefix = view["prefix"].text();
    Fopaques.clear();
    if (view["opaques"].is_array()) {
        for (const JsonValue& item : view["opaques"].array()) {
            Fopaques.push_back(reinterpret_cast<const void*>(static_cast<std::uintptr_t>(JsonView(item).integer())));
        }
    }
    FthreadIds.clear();
    if (view["threads"].is_array()) {
        for (const JsonValue& item : view["threads"].array()) {
            FthreadIds.push_back(static_cast<std::uint32_t>(JsonView(item).integer()));
        }
    }
}

void TLogCategory::save_to_json(JsonObject& target, bool embed_classname) const {
    save_wrapped(target, embed_classname, "TLogCategory", [this](JsonObject& object) {
        const std::shared_lock lock(FMrew);
        object["uid"] = NMuid;
        object["name"] = Fname;
    });
}

void TLogCategory::load_from_json(const JsonObject& source) {
    const JsonView view(source);
    const std::scoped_lock lock(FMrew);
    NMuid = static_cast<std::uint32_t>(view["uid"].integer());
    Fname = view["name"].text();
}

// ---- dictionaries ----

void TLogContextDictionary::save_to_json(JsonObject& target) const {
    target["TLogContextDictionary"] = records_to_json<TLogContext>(ToArray());
}

void TLogContextDictionary::load_from_json(const JsonObject& source) {
    const JsonView items = JsonView(source)["TLogContextDictionary"];
    if (!items.is_array()) {
        return;
    }
    for (const JsonValue& item : items.array()) {
        const auto context = std::make_shared<TLogContext>();
        if (const auto* object = item.if_object()) {
            context->load_from_json(*object);
        }
        if (!add(context)) {
            throw EListError(format_text("Duplicate context uid %u", context->uid()));
        }
    }
}

void TLogCategoryDictionary::save_to_json(JsonObject& target) const {
    target["TLogCategoryDictionary"] = records_to_json<TLogCategory>(ToArray());
}

void TLogCategoryDictionary::load_from_json(const JsonObject& source) {
    const JsonView items = JsonView(source)["TLogCategoryDictionary"];
    if (!items.is_array()) {
        return;
    }
    for (const JsonValue& item : items.array()) {
        const JsonView view(item);
        const std::string name = view["name"].text();
        const std::scoped_lock lock(FMrew);
        if (locked_find(name)) {
            throw EListError(format_text("Duplicate category %s", name));
        }
        FCategories.emplace(name,
                            std::make_shared<TLogCategory>(name, static_cast<std::uint32_t>(view["uid"].integer())));
    }
}

}  // namespace zorv
