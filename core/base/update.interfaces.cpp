#include "core/base/update.interfaces.hpp"

namespace zorv {

std::string_view update_rule_help_text(TAutoUpdateRules rule) noexcept {
    constexpr std::string_view texts[] = {
        "Search for update each time the software start",
        "Search for update once per day",
        "Search for update once a week",
        "Search for update once a month",
        "Search for update once per each software version",
        "Do not check for update",
        "Search for update each time the software start and Update automatically if an update was found",
    };
    const auto index = static_cast<std::size_t>(rule);
    return index < std::size(texts) ? texts[index] : std::string_view();
}

std::shared_ptr<IOnlineBundle> online_bundle_instance(const TOnlineBundleFactory& factory) {
    static std::shared_ptr<IOnlineBundle> slot;
    if (slot == nullptr && factory) {
        slot = factory();
    }
    return slot;
}

}  // namespace zorv
