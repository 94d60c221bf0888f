#include "downloader/engine/driver/cookies_dict.hpp"

#include "downloader/engine/model/cookies_dict.netscape_file.hpp"

namespace zorv {

namespace {

class TCookiesDict final : public ICookiesDict {
public:
    bool is_netscape_cookies_file(std::string_view path) const override { return zorv::is_netscape_cookies_file(path); }
};

}  // namespace

namespace cookies_dict {

std::shared_ptr<ICookiesDict> get_cookies_dict(bool shared) {
    if (!shared) {
        return std::make_shared<TCookiesDict>();
    }
    static const std::shared_ptr<ICookiesDict> store = std::make_shared<TCookiesDict>();
    return store;
}

}  // namespace cookies_dict

}  // namespace zorv
