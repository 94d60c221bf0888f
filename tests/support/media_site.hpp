#pragma once

#include <string>
#include <string_view>

#include "tests/support/sandbox.hpp"
#include "tests/support/tools.hpp"

namespace zorv::test {

/// A private copy of the small media site, served on loopback.
/// site/make_site.sh lists its files, and site/serve.py the path prefixes that make the server misbehave.
class MediaSite {
public:
    explicit MediaSite(const Sandbox& sandbox);

    [[nodiscard]] std::string url(std::string_view path) const { return server_.url(path); }
    /// Where a file of the site lies. A test may add and change files.
    [[nodiscard]] std::string file(std::string_view name) const { return folder_ + "/" + std::string(name); }
    /// One line per request so far: method, path, status, and the range or "-".
    [[nodiscard]] std::string requests() const;

private:
    std::string folder_;
    LocalServer server_;
};

}  // namespace zorv::test
