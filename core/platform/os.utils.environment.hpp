#pragma once

// A snapshot of the process environment, which children that ask for a merge get after their own variables, and reads
// of the live environment, which %NAME% in configured paths expands to. Names keep their letter case ("http_proxy"
// reaches children as it is); a look-up tries the exact name first.

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorv {

class IEnvironment {
public:
    virtual ~IEnvironment() = default;

    [[nodiscard]] virtual std::size_t count() const = 0;
    /// Adds the current process environment; nothing is removed.
    virtual void Refresh() = 0;
    /// True when the name was new.
    virtual bool add_var(std::string_view name, std::string_view value) = 0;
    /// Reads the live environment, not the snapshot: the exact name, then any letter case. "TRANSLATIONS", in any
    /// letter case, answers the translations' default folder instead.
    [[nodiscard]] virtual bool find_var(std::string_view name, std::string& value) const = 0;
    /// `Refresh`, then every pair of the snapshot, ordered by name.
    [[nodiscard]] virtual std::vector<std::pair<std::string, std::string>> GetEnumerator() = 0;
};

/// Safe for several threads.
class TEnvironment : public IEnvironment {
public:
    [[nodiscard]] std::size_t count() const override;
    void Refresh() override;
    bool add_var(std::string_view name, std::string_view value) override;
    [[nodiscard]] bool find_var(std::string_view name, std::string& value) const override;
    [[nodiscard]] std::vector<std::pair<std::string, std::string>> GetEnumerator() override;

    /// Adds "NAME=value" entries; an entry that begins with "=" or has none is skipped.
    void fill_list(const std::vector<std::string_view>& block);

private:
    mutable std::mutex Flock;
    std::map<std::string, std::string, std::less<>> FEnvList;
};

/// With `shared`, the process-wide snapshot, filled on its first request; otherwise a new one.
[[nodiscard]] std::shared_ptr<IEnvironment> get_environment(bool shared);
[[nodiscard]] std::uint32_t get_current_pid();

}  // namespace zorv
