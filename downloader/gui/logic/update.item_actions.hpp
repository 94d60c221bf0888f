#pragma once

// The actions of update items ("untar", "install setup.bin /S - clean $(target_path).old"). Each works on the item
// that the install thread hands it. A word loses one pair of surrounding double quotes, then its %NAME% variables are
// expanded, then "$(target_path)" and "$(target_dir)" are replaced, and it stays one argument whatever it holds. An
// unknown variable, a missing program word or a path that isn't absolute fails the action, so that
// "clean %UNSET%/*" never reaches "/*".

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "downloader/gui/logic/utils.actions.hpp"
#include "libs/install/install_engine.interfaces.hpp"

namespace zorv {

class TActionOfInstaller : public TBaseAction, public IInstallItemStorage {
public:
    using TBaseAction::TBaseAction;
    [[nodiscard]] TInstallItem getinstall_item() const override;
    void setinstall_item(const TInstallItem& item) override;

protected:
    /// The words after the action word up to a lone "-" (consumed) or the end, each made ready as above; nothing
    /// when one of them can't be.
    [[nodiscard]] std::optional<std::vector<std::string>> take_arguments(const std::vector<std::string>& words,
                                                                         std::size_t& position) const;
    /// One word made ready; nothing for an unknown variable.
    [[nodiscard]] std::optional<std::string> ready_word(std::string_view word) const;
    void log_error(std::string_view text);

    mutable std::mutex FItemLock;
    TInstallItem FInstallItem;
};

/// "install" (as root, waits), "sfx" (as the user, waits), "install_full" and "installer" (the restart launcher:
/// this program ends, the setup runs as root, the program starts again).
class TActionInstall : public TActionOfInstaller {
public:
    TActionInstall() : TActionOfInstaller("TActionInstall") {}
    [[nodiscard]] bool match(std::string_view word) const override;
    EActionResult perform(const std::vector<std::string>& words, std::size_t& position) override;
};

/// "clean" PATH...: deletes each path; a name with "*" or "?" deletes the matching files of its folder.
class TActionClean : public TActionOfInstaller {
public:
    TActionClean() : TActionOfInstaller("TActionClean") {}
    [[nodiscard]] bool match(std::string_view word) const override { return word == "clean"; }
    EActionResult perform(const std::vector<std::string>& words, std::size_t& position) override;
};

/// "auto_update" [SETUP ARGS...]: the install engine ends this program, runs the setup and starts it again.
class TActionAutoUpdate : public TActionOfInstaller {
public:
    TActionAutoUpdate() : TActionOfInstaller("TActionAutoUpdate") {}
    [[nodiscard]] bool match(std::string_view word) const override { return word == "auto_update"; }
    EActionResult perform(const std::vector<std::string>& words, std::size_t& position) override;
};

/// "txapply": loads the item's file into the current translation and applies it on the main thread.
class TActionApplyTranslation : public TActionOfInstaller {
public:
    TActionApplyTranslation() : TActionOfInstaller("TActionApplyTranslation") {}
    [[nodiscard]] bool match(std::string_view word) const override { return word == "txapply"; }
    EActionResult perform(const std::vector<std::string>& words, std::size_t& position) override;
};

/// "untar" [FOLDER]: extracts the item's ".tar.xz" or ".tar.gz" beside it (or into FOLDER) and deletes it; an
/// archive that was not extracted whole stays.
class TActionUntar : public TActionOfInstaller {
public:
    TActionUntar() : TActionOfInstaller("TActionUntar") {}
    [[nodiscard]] bool match(std::string_view word) const override { return word == "untar"; }
    EActionResult perform(const std::vector<std::string>& words, std::size_t& position) override;
};

/// Runs an item's action text with the registry, handing `item` to each item action that matches.
bool perform_item_actions(std::string_view actions, const TInstallItem& item, const std::shared_ptr<ILogGroup>& group);

/// Registers the five item actions once and gives the update bundle its way to run them.
void register_item_actions();

}  // namespace zorv
