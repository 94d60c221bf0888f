#pragma once

// What tests of single settings need without a whole store.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/exception.hpp"
#include "downloader/settings/appsettings.setting.hpp"

namespace zorv::test {

/// The store side that a setting needs: it counts the changes it is told of.
class CountingStore final : public IAppSettingsInternal {
public:
    [[nodiscard]] bool choices_find(std::string_view, IOptionChoicesRef&) const override { return false; }
    [[nodiscard]] std::int32_t settings_count() const override { return 0; }
    [[nodiscard]] bool group_find(std::string_view, IAppSettingGroupRef&) const override { return false; }
    void setting_changed(const IAppSettingRef&) override { ++changes; }
    std::atomic<int> changes = 0;
};

/// The message of the exception that `read` raises, or "no exception".
[[nodiscard]] inline std::string raised(const auto& read) {
    try {
        (void)read();
    } catch (const Exception& error) {
        return error.what();
    }
    return "no exception";
}

}  // namespace zorv::test
