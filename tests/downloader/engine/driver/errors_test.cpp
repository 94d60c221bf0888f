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

TEST(EngineErrors, AFullDiskIsToldAsSuchInTheEnginesAndFfmpegsWords) {
    // FFmpeg's own lines when its output's disk fills up: no "error:" tag, and a last line that says nothing.
    const std::vector<std::string> ffmpeg{
        "  Stream #0:1 -> #0:1 (copy)",
        "frame=    0 fps=0.0 q=-1.0 size=       0kB time=00:00:00.00 bitrate=N/A speed=N/A    "
        "av_interleaved_write_frame(): No space left on device",
        "Error writing trailer of H.out: No space left on device", "Error closing file H.out: No space left on device",
        "Conversion failed!"};
    const std::vector<std::string> engine{"[download] Destination: H.mp4",
                                          "ERROR: unable to write data: [Errno 122] Disk quota exceeded"};
    const std::vector<std::string> large{"[download]  42.0% of 9.00GiB", "OSError: [Errno 27] File too large"};
    for (const auto& lines : {ffmpeg, engine, large}) {
        const TEngineFailure failure = classify_engine_failure(lines);
        EXPECT_EQ(failure.reason, R::ydsr_io_error) << lines.back();
        EXPECT_EQ(failure_message(failure.reason, failure.engine_text),
                  "The disk of the work folder is full: free some space, then press Start to go on.")
            << failure.engine_text;
    }
    // Other failures keep their own words, also a write that failed for another reason.
    EXPECT_EQ(failure_message(R::ydsr_io_error, "ERROR: unable to write data: [Errno 5] Input/output error"),
              stop_reason_message(R::ydsr_io_error));
    EXPECT_EQ(failure_message(R::ydsr_net_error, "no space left"), stop_reason_message(R::ydsr_net_error));
    EXPECT_EQ(classify_engine_failure(std::vector<std::string>{"Invalid data found", "Conversion failed!"}).reason,
              R::ydsr_generic_error);
}

}  // namespace
}  // namespace zorv
