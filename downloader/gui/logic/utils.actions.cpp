#include "downloader/gui/logic/utils.actions.hpp"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "core/base/strings.hpp"
#include "core/base/task_group.hpp"
#include "core/log/log_interfaces.hpp"
#include "core/log/log_objects.hpp"
#include "core/os/os.runapp.shell.hpp"
#include "core/os/os.utils.shell.hpp"
#include "downloader/gui/logic/gui.main_thread.hpp"

namespace zorv {

namespace {

using Registry = std::vector<IActionRef>;

std::shared_ptr<const Registry> initial_registry() {
    return std::make_shared<const Registry>(Registry{
        std::make_shared<TActionOpen>(), std::make_shared<TActionTerminate>(), std::make_shared<TActionClose>(),
        std::make_shared<TActionRunAs>(), std::make_shared<TActionShowLog>()});
}

/// Runners take a snapshot per word; registration replaces the whole array.
std::atomic<std::shared_ptr<const Registry>>& registry_slot() {
    static std::atomic<std::shared_ptr<const Registry>> slot{initial_registry()};
    return slot;
}

[[nodiscard]] std::shared_ptr<const Registry> registry_snapshot() {
    return registry_slot().load();
}

std::mutex close_lock;
TCloseActiveForm close_active_form;

[[nodiscard]] TCloseActiveForm active_form_closer() {
    const std::lock_guard lock(close_lock);
    return close_active_form;
}

/// Double-quoted stretches become one word, quotes kept, the cut words joined with one space.
std::vector<std::string> join_quoted(std::vector<std::string> words) {
    std::vector<std::string> joined;
    for (std::size_t i = 0; i < words.size(); ++i) {
        std::string word = std::move(words[i]);
        const auto closes = [](std::string_view w, bool first) { return w.ends_with('"') && (!first || w.size() > 1); };
        if (word.starts_with('"') && !closes(word, true)) {
            while (i + 1 < words.size()) {
                word.append(" ").append(words[++i]);
                if (closes(words[i], false)) {
                    break;
                }
            }
        }
        joined.push_back(std::move(word));
    }
    return joined;
}

TaskGroup& async_runs() {
    static TaskGroup group;
    return group;
}

}  // namespace

bool TBaseAction::set_log_group(const std::shared_ptr<ILogEvent>& group) {
    auto as_group = std::dynamic_pointer_cast<ILogGroup>(group);
    if (!as_group) {
        return false;
    }
    const std::lock_guard lock(flock);
    flog_group = std::move(as_group);
    return true;
}

std::shared_ptr<ILogGroup> TBaseAction::log_group() {
    const std::lock_guard lock(flock);
    if (!flog_group) {
        if (const ILogGroupRef root = global_log_root()) {
            root->find_group("." + fclass_name, flog_group, true);
        }
    }
    return flog_group;
}

bool TBaseAction::keyword_matches(std::string_view word, std::string_view keyword) {
    return ascii_lower(trim(word)) == keyword;
}

std::optional<std::string> TBaseAction::take_argument(const std::vector<std::string>& words, std::size_t& position) {
    ++position;
    if (position >= words.size()) {
        return std::nullopt;
    }
    return std::string(trim(words[position++]));
}

EActionResult TActionOpen::perform(const std::vector<std::string>& words, std::size_t& position) {
    if (position >= words.size() || !match(words[position])) {
        return EActionResult::action_unknown;
    }
    const auto target = take_argument(words, position);
    if (!target) {
        return EActionResult::action_param_invalid;
    }
    if (!shell_open(*target)) {
        if (const auto group = log_group()) {
            group->AddLog(Tlog_kind::LK_WARNING, "Could not open " + *target, std::string_view{});
        }
        return EActionResult::action_error;
    }
    return EActionResult::action_completed;
}

EActionResult TActionTerminate::perform(const std::vector<std::string>& words, std::size_t& position) {
    if (position >= words.size() || !match(words[position])) {
        return EActionResult::action_unknown;
    }
    ++position;
    shutdown_application();
    return EActionResult::action_started;
}

EActionResult TActionClose::perform(const std::vector<std::string>& words, std::size_t& position) {
    if (position >= words.size() || !match(words[position])) {
        return EActionResult::action_unknown;
    }
    const auto argument = take_argument(words, position);
    if (!argument) {
        return EActionResult::action_param_invalid;
    }
    const std::int32_t result = parse_integer<std::int32_t>(*argument).value_or(0);
    const TCloseActiveForm close = active_form_closer();
    const std::optional<bool> accepted = close ? close(result) : std::nullopt;
    return accepted.value_or(false) ? EActionResult::action_completed : EActionResult::action_error;
}

EActionResult TActionRunAs::perform(const std::vector<std::string>& words, std::size_t& position) {
    if (position >= words.size() || !match(words[position])) {
        return EActionResult::action_unknown;
    }
    const auto command = take_argument(words, position);
    if (!command) {
        return EActionResult::action_param_invalid;
    }
    std::shared_ptr<IRunWait> wait;
    if (!shell_execute_cmdline(wait, *command, "", true, false, true)) {
        if (const auto group = log_group()) {
            group->AddLog(Tlog_kind::LK_WARNING, "Could not start " + *command, std::string_view{});
        }
        return EActionResult::action_error;
    }
    return EActionResult::action_completed;
}

EActionResult TActionShowLog::perform(const std::vector<std::string>& words, std::size_t& position) {
    if (position >= words.size() || !match(words[position])) {
        return EActionResult::action_unknown;
    }
    ++position;
    std::vector<std::string> files;
    get_used_log_files(files);
    for (const std::string& file : files) {
        show_in_explorer(file);
    }
    return EActionResult::action_completed;
}

void set_close_active_form(TCloseActiveForm close) {
    const std::lock_guard lock(close_lock);
    close_active_form = std::move(close);
}

bool register_action(IActionRef action) {
    const auto before = registry_snapshot();
    auto next = std::make_shared<Registry>(*before);
    next->push_back(std::move(action));
    registry_slot().store(std::shared_ptr<const Registry>(std::move(next)));
    return true;
}

std::size_t clear_actions() {
    const auto before = registry_slot().exchange(std::make_shared<const Registry>());
    return before->size();
}

std::vector<std::string> action_words(std::string_view action_string) {
    std::string text(action_string);
    if (text.size() > 1 && text.front() == '\'' && text.back() == '\'') {
        text = replace_all(std::string_view(text).substr(1, text.size() - 2), "''", "'");
    }
    return split_copy(text, " ,", EmptyPieces::keep);
}

std::int32_t PerformActions(std::string_view action_string, bool async) {
    if (async) {
        async_runs().run("actions",
                         [text = std::string(action_string)](const std::stop_token&) { PerformActions(text, false); });
        return 0;
    }
    const std::vector<std::string> words = action_words(action_string);
    std::int32_t count = 0;
    std::size_t position = 0;
    while (position < words.size()) {
        EActionResult result = EActionResult::action_unknown;
        for (const IActionRef& action : *registry_snapshot()) {
            result = action->perform(words, position);
            if (result != EActionResult::action_unknown) {
                break;
            }
        }
        if (result == EActionResult::action_started || result == EActionResult::action_completed) {
            ++count;
        } else if (result == EActionResult::action_unknown) {
            ++position;
        }
    }
    return count;
}

bool PerformActionsWithLog(std::string_view action_string, const std::shared_ptr<IActionObserver>& observer,
                           const std::shared_ptr<ILogGroup>& log_group) {
    const std::vector<std::string> words = join_quoted(action_words(action_string));
    std::size_t position = 0;
    while (position < words.size()) {
        bool taken = false;
        for (const IActionRef& action : *registry_snapshot()) {
            if (!action->match(words[position])) {
                continue;
            }
            if (log_group) {
                action->set_log_group(log_group);
            }
            if (observer) {
                observer->action_matched(action);
            }
            const EActionResult result = action->perform(words, position);
            if (result == EActionResult::action_unknown) {
                continue;
            }
            if (result == EActionResult::action_error) {
                return false;
            }
            taken = true;
            break;
        }
        if (!taken) {
            ++position;
        }
    }
    return true;
}

void shutdown_application() {
    const auto leave = [] {
        if (!leave_main_loop(0)) {
            std::exit(0);
        }
    };
    if (!run_on_main_thread(leave)) {
        leave();
    }
}

}  // namespace zorv
