#include <gtest/gtest.h>

#include "core/base/strings.hpp"
#include "downloader/engine/model/FFmpeg.executable.hpp"
#include "tests/downloader/engine/model/model_fixtures.hpp"

namespace zorv {
namespace {

TEST(FFmpegStatus, AFullLine) {
    Tffmpeg_conversion_progress progress;
    ASSERT_TRUE(parse_progress_line(
        "frame= 123 fps=25 q=28.0 size=    1024kB time=00:00:05.00 bitrate=1677.7kbits/s speed=1.02x", progress, 10));
    EXPECT_EQ(progress.frame, 123);
    EXPECT_EQ(progress.fps, 25);
    EXPECT_EQ(progress.q, 28);
    EXPECT_EQ(std::tuple(progress.Lsize, progress.Lsize_unit, progress.size_byte()), std::tuple(1024.0, "kB", 1048576));
    EXPECT_EQ(progress.time, "00:00:05.00");
    EXPECT_EQ(std::tuple(progress.bitrate, progress.bitrate_unit), std::tuple(1677.7, "kbits/s"));
    EXPECT_EQ(progress.bitrate_kbps(), 1678);
    EXPECT_EQ(progress.speed, 1.02);
    EXPECT_TRUE(progress.have_percent);
    EXPECT_EQ(progress.percent, 50);
    EXPECT_EQ(progress.progress_text(), "frame=123  time=00:00:05.00  bitrate=1677.7kbits/s  speed=1.02");
}

TEST(FFmpegStatus, PartialAndOddLines) {
    Tffmpeg_conversion_progress progress;
    // Audio only: no frame, so no progress line, though the values are read.
    EXPECT_FALSE(
        parse_progress_line("size=      17kB time=00:00:04.03 bitrate=  34.6kbits/s speed= 276x", progress, 0));
    EXPECT_TRUE(progress.have_time && progress.have_size && progress.have_bitrate && progress.have_speed);
    EXPECT_FALSE(progress.have_percent);
    EXPECT_EQ(progress.speed, 276);

    EXPECT_TRUE(parse_progress_line("[info] frame=10 time=00:01:00.00", progress, 30));
    EXPECT_EQ(progress.percent, 100);
    EXPECT_TRUE(progress.have_bitrate);  // kept from the line before

    EXPECT_TRUE(parse_progress_line("frame=1 size=5KiB bitrate=N/A", progress, 0));
    EXPECT_EQ(progress.Lsize_unit, "KiB");
    EXPECT_EQ(progress.size_byte(), 5);
    EXPECT_FALSE(progress.have_bitrate);
    EXPECT_EQ(progress.progress_text(), "frame=1");

    progress = {};
    EXPECT_TRUE(parse_progress_line("frame=10 time=00:00:01.00", progress, 0));
    EXPECT_EQ(progress.progress_text(), "frame=10  time=00:00:01.00");

    // "Lsize" is not the size key.
    EXPECT_TRUE(parse_progress_line("frame=50 Lsize=111kB time=00:00:02.01", progress, 0));
    EXPECT_FALSE(progress.have_size);

    EXPECT_FALSE(parse_progress_line("Stream mapping:", progress, 10));
    EXPECT_FALSE(parse_progress_line("frame=", progress, 10));
    EXPECT_FALSE(parse_progress_line("frame=x time=1", progress, 10));
    EXPECT_FALSE(progress.have_time && progress.have_percent);
}

TEST(FFmpegStatus, ClockTimes) {
    const std::pair<std::string_view, std::optional<double>> cases[] = {
        {"00:00:05.00", 5.0},           {"01:02:03.5", 3723.5},     {"100:00:00", 360000.0},    {"0:0:7.25", 7.25},
        {"-00:00:01.00", std::nullopt}, {"N/A", std::nullopt},      {"00:60:00", std::nullopt}, {"00:00", std::nullopt},
        {"00:00:05.", std::nullopt},    {"00:00:5x", std::nullopt}, {"", std::nullopt}};
    for (const auto& [text, seconds] : cases) {
        const std::optional<double> parsed = parse_clock_time(text);
        ASSERT_EQ(parsed.has_value(), seconds.has_value()) << text;
        if (seconds) {
            EXPECT_DOUBLE_EQ(*parsed, *seconds) << text;
        }
        Tffmpeg_conversion_progress progress;
        progress.have_time = true;
        progress.time = text;
        float single = -1;
        EXPECT_EQ(progress.time_seconds(single), seconds.has_value());
    }
}

TEST(FFmpegStatus, RealConversionOutput) {
    for (const auto& [name, duration] :
         {std::pair("ffmpeg_webm_to_mp4.err", 2.0), std::pair("ffmpeg_mp4_to_mp3.err", 4.0)}) {
        Tffmpeg_conversion_progress progress;
        Tffmpeg_conversion_progress last;
        const std::string output = test::fixture(name);
        for (const std::string_view line : split(output, "\r\n", EmptyPieces::drop)) {
            parse_progress_line(line, progress, duration);
            if (progress.have_time) {
                last = progress;
            }
        }
        double seconds = 0;
        ASSERT_TRUE(last.time_seconds(seconds)) << name;
        EXPECT_NEAR(seconds, duration, 0.1) << name;
        EXPECT_TRUE(last.have_bitrate);
        EXPECT_GT(last.percent, 95);
    }
}

}  // namespace
}  // namespace zorv
