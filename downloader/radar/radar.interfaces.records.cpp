#include "downloader/radar/radar.interfaces.records.hpp"

#include "core/base/unicode.hpp"

namespace zorv {

void TDigURLData::add_headers(const THttpHeaders& list) {
    for (const THttpHeader& pair : list) {
        add_header_utf8(pair);
    }
}

void TDigURLData::add_header_utf8(const THttpHeader& pair) {
    headers.emplace_back(to_valid_utf8(pair.name), to_valid_utf8(pair.value));
}

TDownloaditemToParse::TDownloaditemToParse(std::string aurl, bool asilent, std::string acontent_type,
                                           TRadarHeaders aheaders)
    : Furl(std::move(aurl)), Fsilent(asilent), Fcontent_type(std::move(acontent_type)), Fheaders(std::move(aheaders)) {}

}  // namespace zorv
