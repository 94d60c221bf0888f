#pragma once

// Action strings of install items ("install setup.bin /S - delete_file old.bin"): the registered actions consume
// their words and arguments in turn. Words that no action knows are skipped. Arguments are cut before anything is
// expanded, quoted stretches whole, so that no value can add arguments; programs get argument vectors.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/core_interfaces.remote_operation.hpp"

namespace zorv {

struct TEngineCaller;

enum class EActionResult : std::uint8_t {
    action_unknown = 0,
    action_param_invalid = 1,
    action_started = 2,
    action_completed = 3,
    action_error = 4,
};

class IRemoteAction {
public:
    virtual ~IRemoteAction() = default;
    [[nodiscard]] virtual std::uint32_t error() const = 0;
    [[nodiscard]] virtual bool match(std::string_view id) const = 0;
    /// Handles the word at `param_offset` and moves the offset past what it took.
    virtual EActionResult perform(const std::vector<std::string>& param_list, std::size_t& param_offset,
                                  IRemoteOperationPerformer* RemoteOp) = 0;
};

namespace remote_actions {

/// False when that action is registered already.
bool register_remote_action(const std::shared_ptr<IRemoteAction>& action);
/// Removes every action.
void clear_remote_actions();
/// The words of an action string: the outer single quotes taken off, cut at blanks and commas outside double quotes.
[[nodiscard]] std::vector<std::string> action_tokens(std::string_view text);
/// True unless an action failed. With `target_path`, the first "$(target_path)" (any letter case) inside a word is
/// replaced by it once the words are cut, so that the path stays one argument whatever it holds.
bool perform_remote_actions(std::string_view text, IRemoteOperationPerformer* operation,
                            std::optional<std::string_view> target_path = std::nullopt);

}  // namespace remote_actions

namespace install_engine {

/// "install", "install_full", "sfx": runs the setup as root with its further words as arguments and waits; then
/// deletes it, unless it lies in a system folder.
class TActionInstall : public IRemoteAction {
public:
    explicit TActionInstall(std::shared_ptr<const TEngineCaller> caller) : Fcaller(std::move(caller)) {}
    [[nodiscard]] std::uint32_t error() const override { return Ferror; }
    [[nodiscard]] bool match(std::string_view id) const override;
    EActionResult perform(const std::vector<std::string>& param_list, std::size_t& param_offset,
                          IRemoteOperationPerformer* RemoteOp) override;

protected:
    /// The argument and the further words up to a lone "-"; false, with the offset at the end, without an argument.
    bool take_arguments(const std::vector<std::string>& param_list, std::size_t& param_offset, std::string& argument,
                        std::vector<std::string>& further);

    std::shared_ptr<const TEngineCaller> Fcaller;
    std::uint32_t Ferror = 0;
};

/// "delete_file": deletes its argument and each further word, with the rights that each path calls for.
class TActionDeleteFile : public TActionInstall {
public:
    using TActionInstall::TActionInstall;
    [[nodiscard]] bool match(std::string_view id) const override { return id == "delete_file"; }
    EActionResult perform(const std::vector<std::string>& param_list, std::size_t& param_offset,
                          IRemoteOperationPerformer* RemoteOp) override;
};

/// "runas_user": starts its argument with the further words as arguments as the caller, and doesn't wait; a failed
/// start leaves the string's result alone and is reported.
class TActionRunAsUser : public TActionInstall {
public:
    using TActionInstall::TActionInstall;
    [[nodiscard]] bool match(std::string_view id) const override { return id == "runas_user"; }
    EActionResult perform(const std::vector<std::string>& param_list, std::size_t& param_offset,
                          IRemoteOperationPerformer* RemoteOp) override;
};

/// A word with one pair of surrounding double quotes taken off (doubled inner ones made single).
[[nodiscard]] std::string unquoted(std::string_view token);
/// Under /usr, /bin or /sbin: a program of the system that an action never deletes.
[[nodiscard]] bool is_system_program(std::string_view path);

}  // namespace install_engine

}  // namespace zorv
