#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "tests/downloader/radar/radar_test_support.hpp"
#include "tests/support/tools.hpp"

namespace zorv::test {
namespace {

bool run(const std::string& command) {
    return std::system(command.c_str()) == 0;  // NOLINT(cert-env33-c): fixed commands of the test's own
}

// Names the private system to the children that the test program starts of itself: they run inside their parent's.
constexpr const char* private_system_variable = "ZORV_TEST_PRIVATE_SYSTEM";

std::string mount_namespace() {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/ns/mnt", error).string();
}

// The trust tool runs the hooks of other packages after each change, and one of them queues the change for the
// machine's Java store outside this namespace and runs the package manager's triggers: an empty folder of hooks
// keeps the private store's changes private.
bool no_trust_hooks() {
    const char* hooks = "/etc/ca-certificates/update.d";
    return ::access(hooks, F_OK) != 0 || ::mount("tmpfs", hooks, "tmpfs", 0, "mode=0755") == 0;
}

// Before main, while the program has one thread: the proxy is single per user through its shared memory, and the
// install engine changes the machine's trust store, so both get a system of this program's own.
bool make_private_system() {
    const char* inherited = std::getenv(private_system_variable);
    if (inherited != nullptr && !mount_namespace().empty() && mount_namespace() == inherited) {
        return true;
    }
    if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return false;
    }
    // The copies live on a file system of this namespace alone, which goes with it: the folder that held it is
    // removed at once, so that no run leaves a copy of the machine's trust store behind.
    char folder[] = "/tmp/zorv-radar-system-XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        return false;
    }
    const std::string base = folder;
    if (::mount("tmpfs", folder, "tmpfs", 0, "mode=0700") != 0) {
        ::rmdir(folder);
        return false;
    }
    std::ifstream hosts_in("/etc/hosts");
    std::string hosts((std::istreambuf_iterator<char>(hosts_in)), std::istreambuf_iterator<char>());
    {
        std::ofstream out(base + "/hosts");
        out << hosts << "\n127.0.0.1 " << media_host << "\n";
    }
    // The anchors folder turns private only once the bundle's folder is: the trust tool run for a private anchor
    // must never write its link into the machine's folder.
    const bool made = run("cp -a /etc/ssl/certs '" + base + "/certs'") &&
                      ::mount((base + "/certs").c_str(), "/etc/ssl/certs", nullptr, MS_BIND, nullptr) == 0 &&
                      ::mount((base + "/hosts").c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) == 0 &&
                      ::mount("tmpfs", "/usr/local/share/ca-certificates", "tmpfs", 0, "mode=0755") == 0 &&
                      no_trust_hooks() && ::mount("tmpfs", "/dev/shm", "tmpfs", 0, "mode=1777") == 0;
    // The bind mounts keep the file system; its own mount point goes.
    ::umount2(folder, MNT_DETACH);
    ::rmdir(folder);
    return made && ::setenv(private_system_variable, mount_namespace().c_str(), 1) == 0;
}

const bool private_system = make_private_system();

}  // namespace

bool private_system_ready() {
    return private_system;
}

int write_proxy_config(const Sandbox& sandbox, const std::string& extra_members) {
    const int port = free_port();
    sandbox.write(".local/share/Zorv/Zorv Downloader/6/proxy/lumoproxy.conf",
                  R"({"config_version": 1, "config_tag": "ZORV PROXY CONFIGURATION", "command_port": 0,
                      "command_accept_timeout": 60000, "listen_list": [{"addr": "127.0.0.1", "port": )" +
                      std::to_string(port) + "}]" + extra_members + "}");
    return port;
}

void RecordingWindow::DoRadarModeChange(ERadarModeState state) {
    std::optional<std::pair<ERadarModeState, std::chrono::milliseconds>> hold;
    {
        const std::lock_guard guard(lock_);
        states_.push_back(state);
        changed_.notify_all();
        hold = hold_;
    }
    if (hold && hold->first == state) {
        std::this_thread::sleep_for(hold->second);
    }
}

void RecordingWindow::hold_after(ERadarModeState state, std::chrono::milliseconds pause) {
    const std::lock_guard guard(lock_);
    hold_ = std::pair{state, pause};
}

void RecordingWindow::DoRadarMediaFound(const std::shared_ptr<IDownloadItemToParse>& item) {
    const std::lock_guard guard(lock_);
    found_.push_back(item->url());
    changed_.notify_all();
}

std::vector<std::string> RecordingWindow::found_urls() {
    const std::lock_guard guard(lock_);
    return found_;
}

void RecordingWindow::DoRadarBlacklistUrls(const std::vector<std::string>& /*urls*/) {}

std::vector<ERadarModeState> RecordingWindow::states() {
    const std::lock_guard guard(lock_);
    return states_;
}

bool RecordingWindow::wait_for(ERadarModeState state, std::chrono::milliseconds limit) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, limit, [&] { return !states_.empty() && states_.back() == state; });
}

}  // namespace zorv::test
