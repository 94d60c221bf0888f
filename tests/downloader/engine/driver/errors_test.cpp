#include <gtest/gtest.h>

#include "downloader/engine/driver/ydl_wrapper.errors.hpp"

namespace zorv {
namespace {

using R = eydl_download_stop_reason;

TEST(EngineErrors, TextsGiveTheirReasons) {
    const std::pair<std::string_view, R> cases[] = {
        {"ERROR: [generic] Unable to download webpage: HTTP Error 404: File not found", R::ydsr_removed_content},
        {"ERROR: unable to download video data: HTTP Error 403: Forbidden", R::ydsr_auth_error},
        {"ERROR: HTTP Error 429: Too Many Requests", R::ydsr_too_busy},
        {"ERROR: HTTP Error 451: Unavailable", R::ydsr_country_locked},
        {"ERROR: HTTP Error 503: Service Unavailable", R::ydsr_server_error},
        {"ERROR: unable to write data: [Errno 28] No space left on device", R::ydsr_io_error},
        {"ERROR: Unsupported URL: http://127.0.0.1/empty.html", R::ydsr_unsupported},
        {"ERROR: [youtube] x: Private video. Sign in if you've been granted access", R::ydsr_private_content},
        {"ERROR: This video is DRM protected", R::ydsr_drm_protected},
        {"ERROR: <urlopen error [Errno 111] Connection refused>", R::ydsr_net_error},
        {"error: something new", R::ydsr_generic_error},
    };
    for (const auto& [text, reason] : cases) {
        EXPECT_EQ(classify_error_text(text), reason) << text;
    }
}

TEST(EngineErrors, FirstKnownErrorLineWinsElseTheLastLine) {
    const std::vector<std::string> lines{"WARNING: [generic] Falling back", "ERROR: weird thing",
                                         "ERROR: HTTP Error 410: Gone"};
    const TEngineFailure failure = classify_engine_failure(lines);
    EXPECT_EQ(failure.reason, R::ydsr_removed_content);
    EXPECT_NE(failure.engine_text.find("410"), std::string::npos);

    const std::vector<std::string> traceback{"Traceback (most recent call last):", "  File \"x.py\"",
                                             "OSError: [Errno 28] No space left on device", ""};
    EXPECT_EQ(classify_engine_failure(traceback).reason, R::ydsr_io_error);
    EXPECT_FALSE(stop_reason_message(R::ydsr_io_error).empty());
}

}  // namespace
}  // namespace zorv
