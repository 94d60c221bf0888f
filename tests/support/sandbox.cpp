#include "tests/support/sandbox.hpp"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/base/exception.hpp"
#include "core/platform/whole_file.hpp"

namespace zorv::test {
namespace {

namespace fs = std::filesystem;

constexpr uid_t nobody = 65534;

void put_variable(const std::string& name, const std::optional<std::string>& value) {
    value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
}

void become_nobody(const std::string& folder) {
    bool done = ::lchown(folder.c_str(), nobody, nobody) == 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        done = done && ::lchown(entry.path().c_str(), nobody, nobody) == 0;
    }
    // A change of user would otherwise close /proc/self to the process.
    if (!done || ::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0 ||
        ::prctl(PR_SET_DUMPABLE, 1) != 0) {
        throw Exception("Cannot become an ordinary user");
    }
}

/// A test may have left folders that their owner cannot enter or empty.
void open_up(const fs::path& folder) {
    std::error_code ignored;
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (const auto& entry : fs::directory_iterator(folder, ignored)) {
        if (fs::is_directory(entry.symlink_status(ignored))) {
            open_up(entry.path());
        }
    }
}

}  // namespace

Sandbox::Sandbox(std::string_view home_name) : root_(P_tmpdir "/zorv-test-XXXXXX") {
    if (::mkdtemp(root_.data()) == nullptr) {
        throw Exception("Cannot create a sandbox: " + os_error_message(os_error_from_errno()));
    }
    home_ = root_ + "/" + std::string(home_name);
    std::error_code no_folder;
    saved_folder_ = fs::current_path(no_folder).string();
    for (const auto& [name, folder] : std::map<std::string, std::string>{
             {"HOME", home_}, {"TMPDIR", root_ + "/tmp"}, {"XDG_RUNTIME_DIR", root_ + "/run"}}) {
        ::mkdir(folder.c_str(), 0700);
        set_variable(name, folder);
    }
    for (const char* name : {"XDG_CONFIG_HOME",
                             "XDG_DATA_HOME",
                             "XDG_CACHE_HOME",
                             "XDG_STATE_HOME",
                             "DISPLAY",
                             "WAYLAND_DISPLAY",
                             "DBUS_SESSION_BUS_ADDRESS",
                             "PKEXEC_UID",
                             "http_proxy",
                             "https_proxy",
                             "all_proxy",
                             "no_proxy",
                             "HTTP_PROXY",
                             "HTTPS_PROXY",
                             "ALL_PROXY",
                             "NO_PROXY",
                             "SSL_CERT_FILE",
                             "SSL_CERT_DIR",
                             "CURL_CA_BUNDLE",
                             "LANGUAGE",
                             "LC_ALL",
                             "LC_MESSAGES"}) {
        set_variable(name, std::nullopt);
    }
    set_variable("LANG", "C.UTF-8");
    set_variable("GSETTINGS_BACKEND", "keyfile");
    set_variable("QT_QPA_PLATFORM", "offscreen");
}

Sandbox::~Sandbox() {
    for (const auto& [name, value] : saved_variables_) {
        put_variable(name, value);
    }
    if (!saved_folder_.empty()) {
        std::error_code ignored;
        fs::current_path(saved_folder_, ignored);
    }
    open_up(root_);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

std::string Sandbox::path(std::string_view relative) const {
    return home_ + "/" + std::string(relative);
}

std::string Sandbox::make_folder(std::string_view relative) const {
    fs::create_directories(path(relative));
    return path(relative);
}

std::string Sandbox::write(std::string_view relative, std::string_view content) const {
    const fs::path file = path(relative);
    fs::create_directories(file.parent_path());
    if (!(std::ofstream(file, std::ios::binary) << content << std::flush)) {
        throw Exception("Cannot write " + file.string());
    }
    return file;
}

std::string Sandbox::write_executable(std::string_view relative, std::string_view content) const {
    std::string file = write(relative, content);
    ::chmod(file.c_str(), 0755);
    return file;
}

std::string Sandbox::read(std::string_view relative) const {
    auto content = read_file(path(relative));
    if (!content) {
        throw Exception("Cannot read " + path(relative) + ": " + os_error_message(last_os_error()));
    }
    return std::move(*content);
}

void Sandbox::set_variable(const std::string& name, const std::optional<std::string>& value) {
    const char* before = std::getenv(name.c_str());
    saved_variables_.try_emplace(name, before != nullptr ? std::optional<std::string>(before) : std::nullopt);
    put_variable(name, value);
}

void Sandbox::run_unprivileged(const std::function<void()>& body) const {
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        try {
            if (::geteuid() == 0) {
                become_nobody(root_);
            }
            body();
        } catch (const std::exception& error) {
            ADD_FAILURE() << exception_class_name(error) << ": " << error.what();
        }
        std::fflush(nullptr);
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = -1;
    retry_on_interrupt([&] { return ::waitpid(child, &status, 0); });
    EXPECT_EQ(status, 0) << "the unprivileged process failed";
}

}  // namespace zorv::test
