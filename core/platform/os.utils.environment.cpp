#include "core/platform/os.utils.environment.hpp"

#include <unistd.h>

#include <cstdlib>

#include "core/base/core_interfaces.hpp"
#include "core/base/strings.hpp"

extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace zorv {

std::size_t TEnvironment::count() const {
    const std::lock_guard guard(Flock);
    return FEnvList.size();
}

void TEnvironment::fill_list(const std::vector<std::string_view>& block) {
    const std::lock_guard guard(Flock);
    for (const std::string_view entry : block) {
        const std::size_t equals = entry.find('=');
        if (equals == 0 || equals == std::string_view::npos) {
            continue;
        }
        FEnvList.insert_or_assign(std::string(entry.substr(0, equals)), std::string(entry.substr(equals + 1)));
    }
}

void TEnvironment::Refresh() {
    std::vector<std::string_view> block;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        block.emplace_back(*entry);
    }
    fill_list(block);
}

bool TEnvironment::add_var(std::string_view name, std::string_view value) {
    const std::lock_guard guard(Flock);
    return FEnvList.insert_or_assign(std::string(name), std::string(value)).second;
}

bool TEnvironment::find_var(std::string_view name, std::string& value) const {
    value.clear();
    if (equals_nocase(name, "TRANSLATIONS")) {
        value = default_local_path();
        return !value.empty();
    }
    if (const char* exact = std::getenv(std::string(name).c_str()); exact != nullptr) {
        value = exact;
        return !value.empty();
    }
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const std::size_t equals = text.find('=');
        if (equals != std::string_view::npos && equals_nocase(text.substr(0, equals), name)) {
            value = text.substr(equals + 1);
            return !value.empty();
        }
    }
    return false;
}

std::vector<std::pair<std::string, std::string>> TEnvironment::GetEnumerator() {
    Refresh();
    const std::lock_guard guard(Flock);
    return {FEnvList.begin(), FEnvList.end()};
}

std::shared_ptr<IEnvironment> get_environment(bool shared) {
    if (shared) {
        static const std::shared_ptr<IEnvironment> snapshot = [] {
            auto environment = std::make_shared<TEnvironment>();
            environment->Refresh();
            return environment;
        }();
        return snapshot;
    }
    auto environment = std::make_shared<TEnvironment>();
    environment->Refresh();
    return environment;
}

std::uint32_t get_current_pid() {
    return static_cast<std::uint32_t>(::getpid());
}

}  // namespace zorv
