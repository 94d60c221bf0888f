// The privileged helper: started by the program through the authorisation prompt with a connect id, it serves that
// program's install requests until told to end, until the program leaves, or after 30 s without it.

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "core/base/exception.hpp"
#include "core/os/os.utils.version.hpp"
#include "libs/install/install_engine.hpp"

namespace {

// The value of "-name" or "/name": the next argument, or what follows the switch in the same one.
std::string switch_value(int argc, char** argv, std::string_view name) {
    for (int index = 1; index < argc; ++index) {
        const std::string_view argument = argv[index];
        if (argument.size() < 2 || (argument[0] != '-' && argument[0] != '/')) {
            continue;
        }
        const std::string_view rest = argument.substr(1);
        if (rest == name) {
            return index + 1 < argc ? argv[index + 1] : "";
        }
        if (rest.starts_with(name)) {
            return std::string(rest.substr(name.size()));
        }
    }
    return {};
}

void settle_process() {
    ::umask(022);
    if (::chdir("/") != 0) {
        std::perror("chdir");
    }
    ::prctl(PR_SET_PDEATHSIG, 0);
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGHUP, SIG_IGN);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
}

}  // namespace

int main(int argc, char** argv) {
    zorv::answer_version_switch(ZORV_VERSION_TEXT, argc, argv);
    settle_process();
    std::uint32_t code = 0;
    try {
        if (argc < 2) {
            std::printf("missing connect_id parameter\n");
            return 87;
        }
        const std::string sock_dir = switch_value(argc, argv, "sock_dir");
        code = zorv::install_engine::run_installer_core(argv[1], sock_dir);
    } catch (const zorv::Exception& error) {
        std::printf("%s: %s\n", error.class_name().c_str(), error.what());
    }
    return static_cast<int>(code & 0xFF);
}
