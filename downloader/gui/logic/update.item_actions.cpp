#include "downloader/gui/logic/update.item_actions.hpp"

#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <future>

#include "core/base/strings.hpp"
#include "core/log/log_interfaces.hpp"
#include "core/os/os.runapp.hpp"
#include "core/os/os.runapp.shell.hpp"
#include "core/path/iostream.gzip.stream.hpp"
#include "core/path/path.utils.file_ops.hpp"
#include "core/path/path.utils.known_folders.hpp"
#include "core/path/path.utils.masks.hpp"
#include "downloader/gui/logic/gui.main_thread.hpp"
#include "downloader/localisation/localisation.interfaces.hpp"
#include "downloader/localisation/localisation.translation.hpp"
#include "downloader/online/iostream.lzma.hpp"
#include "downloader/online/network.auto_update.hpp"
#include "downloader/online/tarball.hpp"
#include "libs/install/install_engine.client.hpp"

namespace zorv {
namespace {

constexpr std::uint32_t delete_retry_ms = 200;

/// Replaces every "$(name)" in any letter case.
std::string substitute(std::string text, std::string_view name, std::string_view value) {
    const std::string key = "$(" + std::string(name) + ")";
    for (std::size_t at = ascii_lower(text).find(key); at != std::string::npos;
         at = ascii_lower(text).find(key, at + value.size())) {
        text.replace(at, key.size(), value);
    }
    return text;
}

bool is_name_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '(' || c == ')';
}

/// Whether every %NAME% of `text` stands for something; a name that expands to nothing would shorten the path.
bool variables_known(std::string_view text) {
    for (std::size_t open = text.find('%'); open != std::string_view::npos; open = text.find('%', open + 1)) {
        const std::size_t close = text.find('%', open + 1);
        if (close == std::string_view::npos) {
            return true;
        }
        const std::string_view name = text.substr(open + 1, close - open - 1);
        const bool is_name = !name.empty() && std::isdigit(static_cast<unsigned char>(name.front())) == 0 &&
                             std::all_of(name.begin(), name.end(), is_name_char);
        if (!is_name) {
            continue;
        }
        if (expand_path_variables("%" + std::string(name) + "%").empty()) {
            return false;
        }
        open = close;
    }
    return true;
}

std::string folder_of(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

std::string own_executable() {
    std::string path(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
    path.resize(static_cast<std::size_t>(std::max<ssize_t>(length, 0)));
    return path;
}

class TItemHandOver final : public IActionObserver {
public:
    explicit TItemHandOver(const TInstallItem& item) : FItem(item) {}
    void action_matched(const IActionRef& action) override {
        if (auto* storage = dynamic_cast<IInstallItemStorage*>(action.get())) {
            storage->setinstall_item(FItem);
        }
    }

private:
    const TInstallItem& FItem;
};

}  // namespace

TInstallItem TActionOfInstaller::getinstall_item() const {
    const std::lock_guard lock(FItemLock);
    return FInstallItem;
}

void TActionOfInstaller::setinstall_item(const TInstallItem& item) {
    const std::lock_guard lock(FItemLock);
    FInstallItem = item;
}

std::optional<std::string> TActionOfInstaller::ready_word(std::string_view word) const {
    const std::string text = install_engine::unquoted(word);
    if (!variables_known(text)) {
        return std::nullopt;
    }
    const TInstallItem item = getinstall_item();
    std::string ready = expand_path_variables(text);
    ready = substitute(std::move(ready), "target_path", item.target_path);
    return substitute(std::move(ready), "target_dir", folder_of(item.target_path));
}

std::optional<std::vector<std::string>> TActionOfInstaller::take_arguments(const std::vector<std::string>& words,
                                                                           std::size_t& position) const {
    std::vector<std::string> arguments;
    bool ok = true;
    while (position < words.size()) {
        const std::string_view word = words[position++];
        if (trim(word) == "-") {
            break;
        }
        if (trim(word).empty()) {
            continue;
        }
        if (auto ready = ready_word(word)) {
            arguments.push_back(std::move(*ready));
        } else {
            ok = false;
        }
    }
    if (!ok) {
        return std::nullopt;
    }
    return arguments;
}

void TActionOfInstaller::log_error(std::string_view text) {
    if (const auto group = log_group()) {
        group->AddLog(Tlog_kind::LK_ERROR, text, std::string_view{});
    }
}

bool TActionInstall::match(std::string_view word) const {
    return word == "install" || word == "install_full" || word == "installer" || word == "sfx";
}

EActionResult TActionInstall::perform(const std::vector<std::string>& words, std::size_t& position) {
    if (position >= words.size() || !match(words[position])) {
        return EActionResult::action_unknown;
    }
    const std::string& verb = words[position++];
    const auto arguments = take_arguments(words, position);
    if (!arguments || arguments->empty() || arguments->front().front() != '/') {
        log_error(verb + ": no program with an absolute path, or an unknown variable");
        return EActionResult::action_error;
    }
    const std::string& program = arguments->front();
    const std::vector<std::string> switches(arguments->begin() + 1, arguments->end());
    if (verb == "install_full" || verb == "installer") {
        if (!run_elevated_restart_script(program, command_line_for_split(switches), "")) {
            log_error("Could not start " + program);
            return EActionResult::action_error;
        }
        shutdown_application();
        return EActionResult::action_completed;
    }
    std::shared_ptr<IRunWait> wait;
    EActionResult result = EActionResult::action_error;
    if (shell_execute_args(wait, *arguments, folder_of(program), verb == "install", false, true) && wait) {
        (void)wait->wait_for_exit(0xFFFFFFFF, {});
        if (wait->exit_code() == 0) {
            result = EActionResult::action_completed;
        } else {
            log_error(program + " ended with " + std::to_string(wait->exit_code()));
        }
    } else {
        log_error("Could not start " + program);
    }
    if (const TInstallItem item = getinstall_item(); !item.target_path.empty()) {
        (void)delete_file_retry(item.target_path, delete_retry_ms);
    }
    return result;
}

EActionResult TActionClean::perform(const std::vector<std::string>& words, std::size_t& position) {
    if (position >= words.size() || !match(words[position])) {
        return EActionResult::action_unknown;
    }
    ++position;
    const auto arguments = take_arguments(words, position);
    if (!arguments) {
        log_error("clean: unknown variable");
        return EActionResult::action_error;
    }
    for (const std::string& path : *arguments) {
        if (path.front() != '/') {
            log_error("clean: not an absolute path: " + path);
            return EActionResult::action_error;
        }
    }
    for (const std::string& path : *arguments) {
        const std::string name = path.substr(path.rfind('/') + 1);
        if (name.find_first_of("*?") == std::string::npos) {
            (void)delete_file_retry(path, delete_retry_ms);
            continue;
        }
        const std::string folder = folder_of(path);
        if (folder == "/") {
            log_error("clean: refusing to clean the root folder");
            return EActionResult::action_error;
        }
        const TMaskFileMatcher mask(name);
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
            if (entry.is_regular_file(ec) && !entry.is_symlink(ec) && mask.match(entry.path().filename().string())) {
                (void)delete_file_retry(entry.path().string(), delete_retry_ms);
            }
        }
    }
    return EActionResult::action_completed;
}

EActionResult TActionAutoUpdate::perform(const std::vector<std::string>& words, std::size_t& position) {
    if (position >= words.size() || !match(words[position])) {
        return EActionResult::action_unknown;
    }
    ++position;
    const auto arguments = take_arguments(words, position);
    if (!arguments) {
        log_error("auto_update: unknown variable");
        return EActionResult::action_error;
    }
    std::string installer = getinstall_item().target_path;
    std::string parameters = "/SILENT";
    if (!arguments->empty()) {
        installer = arguments->front();
        // The engine cuts the text at blanks outside quotes: each argument stays whole.
        parameters = command_line_for_split(std::vector<std::string>(arguments->begin() + 1, arguments->end()));
    }
    if (installer.empty() || installer.front() != '/') {
        log_error("auto_update: no setup with an absolute path");
        return EActionResult::action_error;
    }
    std::shared_ptr<IInstallerClient> client;
    (void)install_engine::get_installer_client(client, true);
    if (!client) {
        log_error("auto_update: the install engine did not take the update");
        return EActionResult::action_error;
    }
    // No other user of the engine ends it before it has the update; the engine runs the update to its end.
    const TInstallerHold hold = client->hold_engine();
    if (!client->start_server(hold) || !client->connect_pipe(hold) || !client->check_version(hold) ||
        !client->launch_update(hold, installer, own_executable(), parameters, 10000)) {
        log_error("auto_update: the install engine did not take the update");
        return EActionResult::action_error;
    }
    return EActionResult::action_completed;
}

EActionResult TActionApplyTranslation::perform(const std::vector<std::string>& words, std::size_t& position) {
    if (position >= words.size() || !match(words[position])) {
        return EActionResult::action_unknown;
    }
    ++position;
    const TInstallItem item = getinstall_item();
    const ITranslationParserRef parser = get_translation_parser();
    const auto translation = parser ? std::dynamic_pointer_cast<TTranslation>(parser->current()) : nullptr;
    if (!translation) {
        log_error("txapply: no current translation");
        return EActionResult::action_error;
    }
    const std::optional<std::int64_t> revision = parse_integer<std::int64_t>(trim(item.file_version));
    if (!revision) {
        throw Exception("txapply: the revision \"" + item.file_version + "\" is not an integer");
    }
    if (!translation->LoadFromFile(item.target_path, *revision)) {
        log_error("txapply: the translation did not load from " + item.target_path);
        return EActionResult::action_error;
    }
    // The delivered file is a download that may go: the translation's own folder keeps its data for the next start.
    try {
        (void)translation->SaveToDirectory();
    } catch (const std::exception& error) {
        log_error(std::string("txapply: the translation was not saved: ") + error.what());
        return EActionResult::action_error;
    }
    if (in_main_thread()) {
        translation->Apply();
        return EActionResult::action_completed;
    }
    auto applied = std::make_shared<std::promise<void>>();
    std::future<void> done = applied->get_future();
    if (!post_to_main_thread([translation, applied] {
            translation->Apply();
            applied->set_value();
        })) {
        return EActionResult::action_error;
    }
    done.wait();
    return EActionResult::action_completed;
}

EActionResult TActionUntar::perform(const std::vector<std::string>& words, std::size_t& position) {
    if (position >= words.size() || !match(words[position])) {
        return EActionResult::action_unknown;
    }
    ++position;
    const TInstallItem item = getinstall_item();
    const std::string archive = expand_path_variables(item.target_path);
    std::string folder = folder_of(archive);
    if (position < words.size()) {
        const std::string word(trim(words[position++]));
        if (word != "-") {
            const auto ready = ready_word(substitute(word, "target_dir", folder));
            if (!ready || ready->empty() || ready->front() != '/') {
                log_error("untar: the folder \"" + word + "\" is not an absolute path");
                return EActionResult::action_error;
            }
            folder = *ready;
        }
    }
    const std::string extension = ascii_lower(std::filesystem::path(archive).extension().string());
    std::unique_ptr<TStream> stream;
    if (extension == ".xz") {
        auto xz = TXZFileReaderStream::CreateReader(archive);
        if (!xz || !xz->opened()) {
            log_error("untar: can't open XZ file stream from \"" + archive + "\"");
            return EActionResult::action_error;
        }
        stream = std::move(xz);
    } else if (extension == ".gz") {
        auto gz = TGzipStream::CreateReader(archive);
        if (!gz || !gz->opened()) {
            log_error("untar: can't open GZ file stream from \"" + archive + "\"");
            return EActionResult::action_error;
        }
        stream = std::move(gz);
    } else {
        return EActionResult::action_error;
    }
    // An update may bring a folder of its own: the destination is made when it is missing.
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    if (made) {
        log_error("untar: can't create the folder \"" + folder + "\": " + made.message());
        return EActionResult::action_error;
    }
    const auto reader = create_tar_reader();
    if (!reader->OpenFromStream(std::move(stream))) {
        log_error("untar: can't open tar archive from \"" + archive + "\"");
        return EActionResult::action_error;
    }
    // The archive stays unless every entry was written whole up to its closing block.
    try {
        (void)reader->extract(folder);
    } catch (const std::exception& error) {
        log_error("untar: \"" + archive + "\" was not extracted whole: " + error.what());
        return EActionResult::action_error;
    }
    if (!reader->end_block_reached()) {
        log_error("untar: \"" + archive + "\" ends before its closing block");
        return EActionResult::action_error;
    }
    reader->clear();
    if (!delete_file_retry(archive, delete_retry_ms)) {
        if (const auto group = log_group()) {
            group->AddLog(Tlog_kind::LK_WARNING, "untar: can't cleanup tar archive \"" + archive + "\"",
                          std::string_view{});
        }
    }
    return EActionResult::action_completed;
}

bool perform_item_actions(std::string_view actions, const TInstallItem& item, const std::shared_ptr<ILogGroup>& group) {
    return PerformActionsWithLog(actions, std::make_shared<TItemHandOver>(item), group);
}

void register_item_actions() {
    static std::once_flag once;
    std::call_once(once, [] {
        (void)register_action(std::make_shared<TActionInstall>());
        (void)register_action(std::make_shared<TActionClean>());
        (void)register_action(std::make_shared<TActionAutoUpdate>());
        (void)register_action(std::make_shared<TActionApplyTranslation>());
        (void)register_action(std::make_shared<TActionUntar>());
    });
    set_item_action_hooks({.perform = perform_item_actions, .shutdown_application = [] { shutdown_application(); }});
}

}  // namespace zorv
