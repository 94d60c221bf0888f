// The root of a log tree, the engine's state and its start and end.

#include "core/log/log_objects.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <mutex>

#include "core/base/unicode.hpp"
#include "core/base/version.hpp"
#include "core/log/log_objects.context.hpp"
#include "core/log/log_objects.exception.hpp"
#include "core/log/log_objects.group.hpp"
#include "core/os/os.utils.version.hpp"

namespace zorv {

namespace {

struct EngineState {
    std::mutex lock;
    bool started = false;
    std::string module_path;
    std::uint32_t process_id = 0;
    std::string app_version;
};

EngineState& engine() {
    static EngineState state;
    return state;
}

}  // namespace

const std::string& log_module_path() noexcept {
    return engine().module_path;
}

std::uint32_t log_process_id() noexcept {
    return engine().process_id;
}

const std::string& log_app_version() noexcept {
    return engine().app_version;
}

void log_engine_initialize() {
    EngineState& state = engine();
    const std::scoped_lock lock(state.lock);
    if (state.started) {
        return;
    }
    state.started = true;
    state.module_path = get_this_module_path();
    state.process_id = static_cast<std::uint32_t>(::getpid());
    // Set before any writer runs: the text log's header shows it.
    state.app_version = std::string(product_version);
    if (!global_log_root()) {
        set_global_log_root(TLogRoot::Create());
    }
    if (!global_category_dictionary()) {
        set_global_category_dictionary(std::make_shared<TLogCategoryDictionary>());
    }
    create_exception_watchers();
}

void log_engine_finalize() {
    EngineState& state = engine();
    const std::scoped_lock lock(state.lock);
    if (!state.started) {
        return;
    }
    state.started = false;
    destroy_exception_watchers();
    const ILogGroupRef root = global_log_root();
    if (root) {
        // The footer and the final state of every record are queued before the writers end; only then is the tree
        // taken apart, so nothing reaches a file detached from its place.
        root->stop();
    }
    unregister_all_dispatchers();
    if (root) {
        root->clear_entries();
        set_global_log_root(nullptr);
    }
    if (const auto categories = global_category_dictionary()) {
        categories->clear();
        set_global_category_dictionary(nullptr);
    }
}

ILogRootRef new_log_root() {
    return TLogRoot::Create();
}

std::uint32_t fnv1a_utf16(std::string_view text, std::uint32_t hash) noexcept {
    const auto feed = [&hash](char16_t unit) { hash = fnv1a_little_endian(unit, 2, hash); };
    std::size_t position = 0;
    while (position < text.size()) {
        const char32_t c = next_code_point(text, position);
        if (c >= 0x10000) {
            feed(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            feed(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            feed(static_cast<char16_t>(c));
        }
    }
    return hash;
}

std::uint32_t fnv1a_bytes(ByteView bytes, std::uint32_t hash) noexcept {
    for (const std::byte b : bytes) {
        hash = (hash ^ static_cast<std::uint32_t>(b)) * 16777619u;
    }
    return hash;
}

std::uint32_t fnv1a_little_endian(std::uint64_t value, int bytes, std::uint32_t hash) noexcept {
    std::array<std::byte, 8> order{};
    for (int i = 0; i < bytes && i < 8; ++i) {
        order[static_cast<std::size_t>(i)] = static_cast<std::byte>((value >> (8 * i)) & 0xFF);
    }
    return fnv1a_bytes(ByteView(order.data(), static_cast<std::size_t>(std::clamp(bytes, 0, 8))), hash);
}

TLogRoot::TLogRoot()
    : TLogGroup("root"), Fcontexts(std::make_shared<TLogContextDictionary>()), Fcheck_string(default_check_strings()) {
    Fheader = "{module}:{pid} Log session start {date_short} at {time_short}";
    Ffooter = "{module}:{pid} Log session stop after {duration}";
}

std::shared_ptr<TLogRoot> TLogRoot::Create() {
    return std::make_shared<TLogRoot>();
}

void TLogRoot::Assign(const ILogEventRef& source) {
    if (const auto* src = dynamic_cast<const TLogRoot*>(source.get()); src != nullptr && src != this) {
        Fcontexts = src->Fcontexts;
        Fgroup_indent = src->group_indent();
        FFormat_settings = src->format_settings();
        const std::shared_lock lock(src->FMrew);
        Fcheck_string = src->Fcheck_string;
    }
    TLogGroup::Assign(source);
}

std::int32_t TLogRoot::group_indent() const {
    const std::shared_lock lock(FMrew);
    return Fgroup_indent;
}

void TLogRoot::set_group_indent(std::int32_t indent) {
    const std::scoped_lock lock(FMrew);
    Fgroup_indent = std::clamp(indent, 0, 16);
}

TLogFormatSettings TLogRoot::format_settings() const {
    const std::shared_lock lock(FMrew);
    return FFormat_settings;
}

void TLogRoot::set_format_settings(const TLogFormatSettings& settings) {
    const std::scoped_lock lock(FMrew);
    FFormat_settings = settings;
}

std::string TLogRoot::check_string(ECheckValue value) const {
    const auto index = static_cast<std::size_t>(value);
    const std::shared_lock lock(FMrew);
    return index < Fcheck_string.size() ? Fcheck_string[index] : std::string();
}

void TLogRoot::set_check_string(ECheckValue value, std::string_view symbol) {
    const auto index = static_cast<std::size_t>(value);
    const std::scoped_lock lock(FMrew);
    if (index < Fcheck_string.size()) {
        Fcheck_string[index] = symbol;
    }
}

}  // namespace zorv
