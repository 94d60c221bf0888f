#include "core/base/update.interfaces.hpp"

#include "core/base/core_interfaces.hpp"

namespace zorv {

std::string_view update_rule_help_text(TAutoUpdateRules rule) noexcept {
    constexpr std::string_view texts[] = {
        ZORV_TX("Search for update each time the software start"),
        ZORV_TX("Search for update once per day"),
        ZORV_TX("Search for update once a week"),
        ZORV_TX("Search for update once a month"),
        ZORV_TX("Search for update once per each software version"),
        ZORV_TX("Do not check for update"),
        ZORV_TX("Search for update each time the software start and Update automatically if an update was found"),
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
