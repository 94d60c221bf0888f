#pragma once

// The cookie store of the download driver.

#include <memory>
#include <string_view>

namespace zorv {

class ICookiesDict {
public:
    virtual ~ICookiesDict() = default;
    /// The file holds cookies in the Netscape cookie-file format.
    [[nodiscard]] virtual bool is_netscape_cookies_file(std::string_view path) const = 0;
};

namespace cookies_dict {

/// With `shared`, the process-wide store, created on first use; otherwise a fresh one.
[[nodiscard]] std::shared_ptr<ICookiesDict> get_cookies_dict(bool shared);

}  // namespace cookies_dict

}  // namespace zorv
