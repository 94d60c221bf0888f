#pragma once

// Login cookies read from a web browser over its debugging connection, for a site whose cookies the download engine
// could not read from the browser's own files. The browser is used when it already listens on its debugging port;
// otherwise it is started with that port on its profile, after asking the user to end a copy that runs on that
// profile without the port. The cookies of the request's host are written as a Netscape cookie file and the browser is
// closed again.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "downloader/engine/model/ydl_interfaces.browsers.hpp"

namespace zorv {

/// One cookie as the browser reports it.
struct TBrowserCookie {
    std::string name;
    std::string value;
    std::string domain;  ///< with a leading "." for a cookie of the domain and its subdomains
    std::string path;
    std::int64_t expires = 0;  ///< Unix seconds; 0 for a session cookie
    bool secure = false;
    bool http_only = false;
};

struct TBrowserCookieRequest {
    std::string request_url;  ///< the address whose host's cookies are wanted
    std::string cookie_file;  ///< written (0600) with those cookies
    /// Arguments added when the browser is started (a test adds those of a headless run).
    std::vector<std::string> extra_args;
    /// Asked before a browser that runs on the profile without the debugging port is ended; no function means no.
    std::function<bool(const Tydl_browser_item&)> confirm_close;
    /// How long a started browser may take to answer on its port.
    std::uint32_t start_wait_ms = 30000;
};

struct TBrowserCookieResult {
    bool ok = false;
    std::size_t cookie_count = 0;  ///< cookies written
    bool browser_started = false;  ///< the browser was started (and closed) for this
    std::string error;             ///< a translated text for the user when not `ok`
};

/// Reads the cookies of `request.request_url`'s host from a `use_remote` browser and closes the browser. The answer
/// on the debugging port is used only when that port's listener belongs to the calling user.
[[nodiscard]] TBrowserCookieResult read_browser_cookies(const Tydl_browser_item& item,
                                                        const TBrowserCookieRequest& request);

/// The host of an address in lower case; empty when it is no address.
[[nodiscard]] std::string url_host(std::string_view url);

/// The cookies whose domain covers `host` (exactly, or as a parent domain for a "." domain).
[[nodiscard]] std::vector<TBrowserCookie> cookies_for_host(const std::vector<TBrowserCookie>& cookies,
                                                           std::string_view host);
/// The Netscape cookie-file text of the cookies, "#HttpOnly_" before the domain of an HTTP-only one.
[[nodiscard]] std::string netscape_cookie_text(const std::vector<TBrowserCookie>& cookies);

}  // namespace zorv
