#include "downloader/gui/logic/url_regex.hpp"

namespace zorv::url_regex {

namespace {

// Every part stops at the characters that end an address. A host is a name or a bracketed IPv6 literal; a port
// has at most five digits and is followed by the end of the authority.
constexpr std::string_view pattern = R"((?<![\w.+-])(?<SCHEME>https?)://)"
                                     R"((?:[^\s"<>/?#@]*@)?)"
                                     R"((?<HOSTNAME>\[[0-9A-Fa-f:.]+\]|[^\s"<>/?#:@\[\]]+))"
                                     R"((?::(?<PORT>[0-9]{1,5}))?(?=[\s"<>/?#]|$))"
                                     R"((?<PATH>/[^\s"<>?#]*)?)"
                                     R"((?:\?(?<QUERY>[^\s"<>#]*))?)"
                                     R"((?:\#(?<FRAGMENT>[^\s"<>]*))?)";

TUrlParts parts_of(const RegexMatch& match) {
    return {std::string(match.group("SCHEME")), std::string(match.group("HOSTNAME")),
            std::string(match.group("PORT")),   std::string(match.group("PATH")),
            std::string(match.group("QUERY")),  std::string(match.group("FRAGMENT"))};
}

}  // namespace

const Regex& expression() {
    static const Regex compiled(pattern, RegexOptions{RegexOption::ignore_case});
    return compiled;
}

std::optional<TUrlParts> match_url(std::string_view text) {
    const auto match = expression().match_whole(text);
    if (!match) {
        return std::nullopt;
    }
    return parts_of(*match);
}

std::vector<std::string> find_urls(std::string_view text) {
    std::vector<std::string> found;
    for (const RegexMatch& match : expression().search_all(text)) {
        found.emplace_back(match.group());
    }
    return found;
}

std::string strip_query(std::string_view text) {
    const std::size_t mark = text.find('?');
    if (mark == std::string_view::npos || mark == 0) {
        return std::string(text);
    }
    return std::string(text.substr(0, mark));
}

}  // namespace zorv::url_regex
