#include "core/os/os.utils.version_responder.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/os/os.sysinfos.hpp"
#include "core/os/os.utils.console.hpp"
#include "core/os/os.utils.version.hpp"

namespace zorv {
namespace {

class TSelfVersioninfoResponder final : public ISelfVersionInfoResponder {
public:
    explicit TSelfVersioninfoResponder(std::string_view path) : Fpath(path) {}

    std::string version() override {
        load();
        return Fversion;
    }
    std::string zorvpid() override {
        load();
        return Fzorvpid;
    }
    void set_zorvpid(std::string_view value) override { Fzorvpid = value; }

    bool stdout_version(bool shutdown) override {
        const std::vector<std::string> arguments = own_arguments();
        return stdout_version(shutdown, std::span(arguments).subspan(arguments.empty() ? 0 : 1));
    }

    bool stdout_version(bool shutdown, std::span<const std::string> arguments) override {
        load();
        if (Fversion.empty()) {
            return false;
        }
        for (const std::string& argument : arguments) {
            const std::string* answer = nullptr;
            if (argument == "-v" || argument == "--version") {
                answer = &Fversion;
            } else if (!Fzorvpid.empty() && (argument == "-vp" || argument == "--zorvpid")) {
                answer = &Fzorvpid;
            }
            if (answer != nullptr) {
                std::fwrite(answer->data(), 1, answer->size(), stdout);
                std::fflush(stdout);
                if (shutdown) {
                    std::exit(0);
                }
                return true;
            }
        }
        return false;
    }

private:
    void load() {
        if (!Fversion.empty()) {
            return;
        }
        std::string product_id;
        if (!read_version_resource(Fpath, Fversion, product_id, true)) {
            Fversion.clear();
            return;
        }
        if (!product_id.empty()) {
            Fzorvpid = product_id;
        }
    }

    std::string Fpath;
    std::string Fversion;
    std::string Fzorvpid;
};

}  // namespace

std::shared_ptr<ISelfVersionInfoResponder> new_version_responder(std::string_view path) {
    return std::make_shared<TSelfVersioninfoResponder>(path);
}

void console_write_line(std::string_view text, bool flush) {
    console_write_colored(std::string(text) + "\n", flush);
}

void console_write_line_fmt(std::string_view format, FormatArgs args, bool flush) {
    console_write_line(vformat_text(format, args), flush);
}

}  // namespace zorv
