#include <gtest/gtest.h>

#include "core/base/json.hpp"
#include "core/base/strings.hpp"
#include "downloader/engine/model/ydl_interfaces.states.hpp"
#include "tests/downloader/engine/model/model_fixtures.hpp"

namespace zorv {
namespace {

// What the driver does with the engine's output: the engine glues "PPP|" lines to what follows.
std::vector<std::string> records_of(std::string_view output) {
    std::vector<std::string> records;
    for (std::string_view line : split_lines(output)) {
        for (std::size_t next = line.find("PPP|", 1); next != std::string_view::npos; next = line.find("PPP|", 1)) {
            records.emplace_back(line.substr(0, next));
            line.remove_prefix(next);
        }
        records.emplace_back(line);
    }
    return records;
}

TEST(ProgressLines, EveryLineOfARealDownloadParses) {
    const std::string output = test::fixture("dash_download_0+2.out");
    TYdlProgressParser parser;
    int downloads = 0;
    int processing = 0;
    for (const std::string& record : records_of(output)) {
        if (!record.starts_with("DLP|") && !record.starts_with("PPP|")) {
            EXPECT_FALSE(parser.parse(record)) << record;
            continue;
        }
        ASSERT_TRUE(parser.parse(record)) << record;
        if (parser.is_download) {
            ++downloads;
            EXPECT_TRUE(parser.have_downloaded_bytes) << record;
            EXPECT_TRUE(parser.have_total_bytes || parser.have_total_bytes_estimate) << record;
        } else {
            ++processing;
        }
    }
    EXPECT_GT(downloads, 10);
    // Merger and MoveFiles, each started and finished; two of them came glued on one line.
    EXPECT_EQ(processing, 4);
    EXPECT_EQ(parser.processor, "MoveFiles");
    EXPECT_EQ(parser.status, "finished");

    // The glued text itself is refused: the parser takes one line.
    EXPECT_FALSE(parser.parse("PPP|started|NA|NA|MoveFilesPPP|finished|NA|NA|MoveFiles"));
}

TEST(ProgressLines, Fields) {
    TYdlProgressParser parser;
    ASSERT_TRUE(parser.parse("DLP|downloading|a.mp4|a.mp4.part|generic|1024|NA|2048.0|1.5|NA|300.25|NA|NA"));
    EXPECT_TRUE(parser.is_valid && parser.is_download);
    EXPECT_EQ(parser.filename, "a.mp4");
    EXPECT_EQ(parser.tmpfilename, "a.mp4.part");
    EXPECT_EQ(parser.processor, "generic");
    EXPECT_EQ(std::tuple(parser.have_downloaded_bytes, parser.downloaded_bytes), std::tuple(true, 1024));
    EXPECT_FALSE(parser.have_total_bytes);
    EXPECT_EQ(std::tuple(parser.have_total_bytes_estimate, parser.total_bytes_estimate), std::tuple(true, 2048.0));
    EXPECT_EQ(std::tuple(parser.have_elapsed, parser.elapsed), std::tuple(true, 1.5F));
    EXPECT_FALSE(parser.have_eta);
    EXPECT_EQ(std::tuple(parser.have_speed, parser.speed), std::tuple(true, 300.25F));
    EXPECT_EQ(std::tuple(parser.have_fragment_info, parser.fragment_index, parser.fragment_count),
              std::tuple(false, -1, 0));

    // Post-processing keeps the measures of the last download line.
    ASSERT_TRUE(parser.parse("PPP|started|NA|NA|Merger"));
    EXPECT_FALSE(parser.is_download);
    EXPECT_EQ(parser.downloaded_bytes, 1024);

    for (const std::string_view refused : {"DLP|a|b|c|d|1|2|3|4|5|6|7", "DLP|a|b|c|d|1|2|3|4|5|6|7|8|9",
                                           "dlp|a|b|c|d|1|2|3|4|5|6|7|8", "PPP|a|b|c", "[download] 5%"}) {
        EXPECT_FALSE(parser.parse(refused)) << refused;
        EXPECT_FALSE(parser.is_valid);
        EXPECT_EQ(parser.downloaded_bytes, 1024);
    }

    ASSERT_TRUE(parser.parse("DLP|d|f|t|x|1,5|NA|NA|NA|NA|NA|0|10"));
    EXPECT_FALSE(parser.have_downloaded_bytes);
    EXPECT_TRUE(parser.have_fragment_info);
    ASSERT_TRUE(parser.parse("DLP|d|f|t|x|1|NA|NA|NA|NA|NA|3|0"));
    EXPECT_FALSE(parser.have_fragment_info);
}

TEST(ProgressLines, JsonKeys) {
    TYdlProgressParser parser;
    JsonObject empty;
    parser.json_write(empty);
    EXPECT_TRUE(empty.empty());
    parser.json_read(empty);
    EXPECT_FALSE(parser.is_valid);
    EXPECT_EQ(parser.stream_index, -1);

    ASSERT_TRUE(parser.parse("DLP|downloading|a|b|generic|10|NA|20.5|NA|2.5|NA|1|4"));
    parser.stream_index = 1;
    JsonObject written;
    parser.json_write(written);
    std::vector<std::string> keys;
    for (const auto& member : written) {
        keys.emplace_back(member.key());
    }
    EXPECT_EQ(join(keys, ","),
              "pg_status,pg_filename,pg_tmpfilename,pg_download,pg_processor,pg_downloaded_bytes,"
              "pg_total_bytes_estimate,pg_eta,pg_fragment_index,pg_fragment_count,pg_stream_index");
    TYdlProgressParser back;
    back.json_read(written);
    EXPECT_TRUE(back.is_valid && back.is_download && back.have_eta && back.have_fragment_info);
    EXPECT_FALSE(back.have_speed || back.have_total_bytes);
    EXPECT_EQ(std::tuple(back.downloaded_bytes, back.total_bytes_estimate, back.eta, back.stream_index),
              std::tuple(10, 20.5, 2.5F, 1));
}

TEST(EngineStates, TextsAndSets) {
    EXPECT_EQ(state_to_text(eydl_state::yst_info_fetching), "info fetch");
    EXPECT_EQ(state_to_text(eydl_state::yst_done), "done");
    EXPECT_EQ(state_to_text(static_cast<eydl_state>(20)), "unknown ydl state (20)");
    EXPECT_TRUE(is_active_state(eydl_state::yst_finishing));
    EXPECT_FALSE(is_queued_state(eydl_state::yst_finishing));
    EXPECT_TRUE(is_idle_state(eydl_state::yst_info_avail));
    EXPECT_TRUE(is_error_state(eydl_state::yst_info_none));
    EXPECT_FALSE(is_error_state(eydl_state::yst_download_stopped));
    EXPECT_EQ(static_cast<int>(eydl_state::yst_download_queue), 8);
    EXPECT_EQ(TYdlProgressParser::ydl_progress_template().size(), 6U);
}

TEST(EngineStates, RawLogLines) {
    TrawLogEntry entry{.level = elog_level::log_level_info, .timestamp = 12345, .txt = "hello"};
    EXPECT_EQ(raw_log_file_line(entry), "[12345][INFO]    hello");
    EXPECT_EQ(raw_log_text_line(entry), "INFO   : hello");
    entry.level = static_cast<elog_level>(42);
    EXPECT_EQ(raw_log_file_line(entry), "[12345][-----]   hello");
    EXPECT_EQ(raw_log_text_line(entry), "-------: hello");
    entry.level = elog_level::log_level_verbose;
    EXPECT_EQ(raw_log_file_line(entry), "[12345][VERBOSE] hello");
    entry.txt = "caf\xE9";
    EXPECT_EQ(raw_log_file_line(entry), "[12345][VERBOSE] caf\xE9");
    EXPECT_EQ(raw_log_text_line(entry), "VERBOSE: caf\uFFFD");
}

TEST(EngineStates, TvProvidersSortWithoutCase) {
    std::vector<TMSO> providers{{"beta", "Z"}, {"Alpha", "y"}, {"gamma", "x"}};
    std::stable_sort(providers.begin(), providers.end(), TMSONameComparer());
    EXPECT_EQ(providers[0].mso_name, "Alpha");
    std::stable_sort(providers.begin(), providers.end(), TMSOIdComparer());
    EXPECT_EQ(providers[0].mso_id, "x");
    EXPECT_EQ(TMSOIdComparer::Compare({"", "ab"}, {"", "AB"}), 0);
}

}  // namespace
}  // namespace zorv
