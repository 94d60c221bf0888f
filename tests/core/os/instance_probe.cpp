// A program that negotiates as the downloader does, for the tests of the single-instance control, and answers
// "--version" as the install engine does.
// ZORV_PROBE_UID and ZORV_PROBE_DIR name the channel. A process that serves writes "serving" to ZORV_PROBE_OUT and
// waits to be killed; with ZORV_PROBE_RESTART it starts its successor and ends instead.

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "core/os/os.utils.instance.hpp"
#include "core/os/os.utils.version.hpp"

int main(int argc, char** argv) {
    zorv::answer_version_switch("1.0.0.0", argc, argv);
    const char* uid = std::getenv("ZORV_PROBE_UID");
    const char* folder = std::getenv("ZORV_PROBE_DIR");
    const char* out = std::getenv("ZORV_PROBE_OUT");
    if (uid == nullptr || folder == nullptr || out == nullptr) {
        return 87;
    }
    const auto control = zorv::new_app_instance_control(uid, 1, {}, folder);
    if (std::getenv("ZORV_PROBE_RESTART") != nullptr) {
        ::unsetenv("ZORV_PROBE_RESTART");
        return control->restart() ? 0 : 1;
    }
    std::ofstream(out, std::ios::app) << "serving " << ::getpid() << "\n";
    while (true) {
        ::pause();
    }
}
