#pragma once

// The action registry: a small command language that lets the program's own data trigger actions. An action string
// ("open https://example.org", "'formclose 1'", "terminate") is cut into words; each word is offered to the
// registered handlers in registration order, and the handler that recognises it consumes it and its argument.
//
// Action strings come from the program's dialogs and its signed update answers, never from outside text. No word is
// handed to a shell: "open" opens one document or address, "runas" starts one program with root's rights after the
// system's prompt, with its arguments as a vector.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/install/utils.remote_actions.hpp"  // EActionResult

namespace zorv {

class ILogGroup;
class ILogEvent;

class IAction {
public:
    virtual ~IAction() = default;
    [[nodiscard]] virtual bool match(std::string_view word) const = 0;
    /// `action_unknown` without touching `position` unless the word at `position` matches; on a match `position`
    /// moves past the keyword and the argument it used.
    virtual EActionResult perform(const std::vector<std::string>& words, std::size_t& position) = 0;
    /// Adopts `group` when it is a log group; answers whether it was.
    virtual bool set_log_group(const std::shared_ptr<ILogEvent>& group) = 0;
};
using IActionRef = std::shared_ptr<IAction>;

/// Receives each handler that matched, before it performs.
class IActionObserver {
public:
    virtual ~IActionObserver() = default;
    virtual void action_matched(const IActionRef& action) = 0;
};

class TBaseAction : public IAction {
public:
    /// `class_name` names the handler's log group.
    explicit TBaseAction(std::string_view class_name) : fclass_name(class_name) {}
    bool set_log_group(const std::shared_ptr<ILogEvent>& group) override;
    /// The adopted group, or the group "." + class name below the process's root, made when missing.
    [[nodiscard]] std::shared_ptr<ILogGroup> log_group();

protected:
    /// The trimmed, lower-cased word equals `keyword`.
    [[nodiscard]] static bool keyword_matches(std::string_view word, std::string_view keyword);
    /// The trimmed word after the keyword; `position` moves past the keyword and, when there is one, past it.
    [[nodiscard]] static std::optional<std::string> take_argument(const std::vector<std::string>& words,
                                                                  std::size_t& position);

private:
    std::string fclass_name;
    std::mutex flock;  // an asynchronous run and the main thread may use one handler at once
    std::shared_ptr<ILogGroup> flog_group;
};

/// "open" WORD: opens the document or address with the desktop's program for it.
class TActionOpen : public TBaseAction {
public:
    TActionOpen() : TBaseAction("TActionOpen") {}
    [[nodiscard]] bool match(std::string_view word) const override { return keyword_matches(word, "open"); }
    EActionResult perform(const std::vector<std::string>& words, std::size_t& position) override;
};

/// "terminate": ends the program the normal way.
class TActionTerminate : public TBaseAction {
public:
    TActionTerminate() : TBaseAction("TActionTerminate") {}
    [[nodiscard]] bool match(std::string_view word) const override { return keyword_matches(word, "terminate"); }
    EActionResult perform(const std::vector<std::string>& words, std::size_t& position) override;
};

/// "formclose" N: the active form answers N, or is asked to close for 0.
class TActionClose : public TBaseAction {
public:
    TActionClose() : TBaseAction("TActionClose") {}
    [[nodiscard]] bool match(std::string_view word) const override { return keyword_matches(word, "formclose"); }
    EActionResult perform(const std::vector<std::string>& words, std::size_t& position) override;
};

/// "runas" PROGRAM: starts it with root's rights, without waiting. The keyword is compared as it stands.
class TActionRunAs : public TBaseAction {
public:
    TActionRunAs() : TBaseAction("TActionRunAs") {}
    [[nodiscard]] bool match(std::string_view word) const override { return word == "runas"; }
    EActionResult perform(const std::vector<std::string>& words, std::size_t& position) override;
};

/// "show_log": shows each file that the log writers write in the file manager.
class TActionShowLog : public TBaseAction {
public:
    TActionShowLog() : TBaseAction("TActionShowLog") {}
    [[nodiscard]] bool match(std::string_view word) const override { return keyword_matches(word, "show_log"); }
    EActionResult perform(const std::vector<std::string>& words, std::size_t& position) override;
};

/// Answers "formclose" on the active form: nothing without one, else whether it took the answer (non-zero) or
/// agreed to close (0). The windows install it; empty removes it.
using TCloseActiveForm = std::function<std::optional<bool>(std::int32_t modal_result)>;
void set_close_active_form(TCloseActiveForm close);

/// Appends `action`; true. The registry starts with the five built-in handlers.
bool register_action(IActionRef action);
/// Empties the registry; answers how many it held.
std::size_t clear_actions();
/// The words of an action string: outer single quotes taken off (doubled ones inside become one), then cut at every
/// space and comma, empty words kept.
[[nodiscard]] std::vector<std::string> action_words(std::string_view action_string);
/// Runs every word; answers how many were started or completed. With `async` the run goes to a thread of its own
/// and the answer is 0.
std::int32_t PerformActions(std::string_view action_string, bool async);
/// As `PerformActions`, with double-quoted stretches joined into one word; false as soon as a handler fails.
bool PerformActionsWithLog(std::string_view action_string, const std::shared_ptr<IActionObserver>& observer,
                           const std::shared_ptr<ILogGroup>& log_group);
/// Leaves the event loop with exit code 0: at once on the main thread, else through it. Without an event loop the
/// process exits.
void shutdown_application();

}  // namespace zorv
