#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "core/base/json.hpp"
#include "core/base/strings.hpp"
#include "core/base/unicode.hpp"
#include "core/path/path.utils.attributes.hpp"
#include "downloader/engine/model/ydl_interfaces.media_info.hpp"
#include "downloader/engine/model/ydl_interfaces.request.hpp"
#include "tests/downloader/engine/model/model_fixtures.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

std::string sha1sum(std::string_view text) {
    return test::output_of({"sha1sum"}, text).substr(0, 40);
}

TStreamState stream_state(std::string id, std::int64_t expected) {
    TStreamState state;
    state.stream_id = std::move(id);
    state.expected_size = expected;
    return state;
}

TEST(JobRequest, DiskHashEqualsSha1sumOfTheKey) {
    TFullRequest request;
    EXPECT_EQ(request.build_url_hash(), "");
    request.init("https://h/v?id=1", {}, 0);
    EXPECT_EQ(request.build_url_hash(), sha1sum("https://h/v?id=1"));
    request.playlist_index = -1;
    EXPECT_EQ(request.build_url_hash(), sha1sum("https://h/v?id=1"));

    request.init("https://h/v", {{"Cookie", "a=1"}, {"Referer", "https://h/"}}, 3);
    EXPECT_EQ(request.headers, "Cookie:a=1\r\nReferer:https://h/\r\n");
    EXPECT_TRUE(request.have_cookie_in_headers());
    std::vector<std::string> lines;
    EXPECT_TRUE(request.have_headers(lines));
    EXPECT_EQ(lines.size(), 2U);
    request.credential.credential_type = ECredentialType::ct_username_password;
    request.credential.username = "alice";
    request.credential.password = "s3cret";
    const std::string credential_hash = sha1sum("alices3cret");
    EXPECT_EQ(request.credential.build_auth_hash(), credential_hash);
    EXPECT_EQ(request.build_url_hash(),
              sha1sum("https://h/vCookie:a=1\r\nReferer:https://h/\r\n_pli3" + credential_hash));

    // The credential's name and a cookie header in lower case don't count.
    TFullRequest other = request;
    other.credential.friendly_name = "another name";
    EXPECT_EQ(other.build_url_hash(), request.build_url_hash());
    other.credential.password = "other";
    EXPECT_NE(other.build_url_hash(), request.build_url_hash());
    other.init("https://h/v", {{"cookie", "a=1"}}, 0);
    EXPECT_FALSE(other.have_cookie_in_headers());
}

TEST(JobState, ProgressFileRoundTripsThroughPython) {
    TProgressBloc job;
    job.init(true);
    EXPECT_EQ(job.creatorPID, static_cast<std::int32_t>(getpid()));
    job.request.init("https://h/v", {{"Referer", "https://h/"}}, 2);
    job.request.origin = erequest_origin::request_origin_clipboard;
    job.request.credential.credential_type = ECredentialType::ct_netrc;
    job.request.credential.netrc_location = "/n";
    job.extra_params = {"--a", "b é"};
    job.final_name = "Tom & Jerry";
    job.start_time = 46000.25;
    job.user_wanted = true;
    job.conversion.set_target(etarget_container::tgc_mov);
    ASSERT_TRUE(job.ydl_progress.parse("DLP|downloading|a.f1.mp4|t|generic|5|NA|10.5|NA|NA|NA|NA|NA"));
    job.streams.push_back(stream_state("1", 10));
    job.streams.back().downloaded_size = 5;
    JsonObject written;
    job.json_write(written);
    const std::string text = write_json(written, {.indent = 2});

    const std::string python = test::python_output(R"(
import json, sys
d = json.load(sys.stdin)
print(d["user_url"], d["origin"], d["credential_type"], d["extra_params"][1], d["start_time"],
      d["conversion"]["target_container"], d["streams"][0]["state"], d["pg_total_bytes_estimate"], d["user_wanted"])
)",
                                                   {}, text);
    EXPECT_EQ(python, "https://h/v request_origin_clipboard netrc b é 46000.25 tgc_mov yss_unavailable 10.5 True\n");

    TProgressBloc back;
    back.json_read(parse_json(text).value(), true);
    EXPECT_EQ(back.streams.at(0).downloaded_size, 0);
    back.streams[0].downloaded_size = 5;
    JsonObject again;
    back.json_write(again);
    EXPECT_EQ(write_json(again), write_json(written));
}

TEST(JobState, OlderAndHostileProgressFiles) {
    TProgressBloc job;
    job.json_read(parse_json(R"({"from_radar":true})").value(), false);
    EXPECT_EQ(job.request.origin, erequest_origin::request_origin_radar);
    job.json_read(parse_json(R"({"origin":"","from_radar":false})").value(), false);
    EXPECT_EQ(job.request.origin, erequest_origin::request_origin_user);
    job.json_read(parse_json(R"({"origin":"request_origin_mars","conversion":{"target_container":"tgc_zip",
        "video_codec_flavor":"x"},"streams":[{"state":"yss_lost","remaining_sec":-5},7]})")
                      .value(),
                  true);
    EXPECT_EQ(job.request.origin, erequest_origin::request_origin_user);
    EXPECT_EQ(job.conversion.target_container, etarget_container::tgc_remux);
    EXPECT_EQ(job.conversion.video_codec_flavor, evideocodec_flavor::videocodec_microsoft_mediafoundation);
    ASSERT_EQ(job.streams.size(), 2U);
    EXPECT_EQ(job.streams[0].state, eydl_stream_state::yss_unavailable);
    EXPECT_EQ(job.streams[0].remaining_sec, 0U);

    // Every member mistyped or null.
    job.json_read(parse_json(R"({"user_url":5,"extra_params":"x","start_time":"y","streams":null,"pg_status":7,
        "creatorPID":1e308,"live_stream":"yes","conversion":null})")
                      .value(),
                  true);
    EXPECT_EQ(job.request.url, "5");
    EXPECT_TRUE(job.extra_params.empty());
    EXPECT_EQ(job.creatorPID, 2147483647);
    EXPECT_TRUE(job.streams.empty());
    EXPECT_EQ(job.ydl_progress.status, "7");
}

TEST(JobState, TotalsOverSeveralStreams) {
    TProgressBloc job;
    job.streams = {stream_state("A", 100), stream_state("B", 0), stream_state("C", 50)};
    ASSERT_TRUE(job.ydl_progress.parse("DLP|downloading|x.fB.mp4|t|g|30|NA|60|NA|NA|NA|NA|NA"));
    EXPECT_TRUE(job.compute_global_progress());
    EXPECT_EQ(job.ydl_progress.stream_index, 1);
    EXPECT_EQ(job.global_progress, 130);
    EXPECT_EQ(job.global_total, 210);
    EXPECT_EQ(job.streams[1].state, eydl_stream_state::yss_downloading);
    EXPECT_EQ(job.streams[2].state, eydl_stream_state::yss_unavailable);
    EXPECT_FLOAT_EQ(job.progress_percent(), static_cast<float>(130 * 100.0 / 210));

    // One stream takes every line, whatever the file name.
    job.streams = {stream_state("A", 0)};
    ASSERT_TRUE(job.ydl_progress.parse("DLP|finished|other.mp4|t|g|60|60|NA|NA|NA|NA|NA|NA"));
    EXPECT_TRUE(job.compute_global_progress());
    EXPECT_EQ(job.streams[0].state, eydl_stream_state::yss_downloaded);
    EXPECT_EQ(job.progress_percent(), 100);
    job.global_total = 0;
    EXPECT_EQ(job.progress_percent(), 0);

    ASSERT_TRUE(job.ydl_progress.parse("DLP|downloading|x|t|g|NA|NA|NA|NA|NA|NA|NA|NA"));
    EXPECT_FALSE(job.compute_global_progress());
}

TEST(JobState, RealLinesFindTheirStreamByFormatId) {
    // The stem holds both ids as digits, as a hash would.
    const Tydl_meta_information info = test::info_from_fixture("dash_manifest.json");
    TProgressBloc job;
    for (const Tydl_stream_spec& stream : info.GetSelectedStreams("0+2")) {
        job.streams.emplace_back().init("9a02b0c2d", stream);
    }
    ASSERT_EQ(job.streams.size(), 2U);
    int seen[2] = {0, 0};
    const std::string output = test::fixture("dash_download_0+2.out");
    for (const std::string_view line : split_lines(output)) {
        if (!job.ydl_progress.parse(line) || !job.ydl_progress.is_download) {
            continue;
        }
        EXPECT_TRUE(job.compute_global_progress()) << line;
        const bool audio = contains(line, ".f2.");
        EXPECT_EQ(job.ydl_progress.stream_index, audio ? 1 : 0) << line;
        ++seen[audio ? 1 : 0];
    }
    EXPECT_GT(seen[0], 0);
    EXPECT_GT(seen[1], 0);
    EXPECT_EQ(job.progress_percent(), 100);
}

TEST(JobState, FinalFileAndWorkFile) {
    test::Sandbox sandbox;
    const std::string folder = sandbox.make_folder("out");
    TProgressBloc job;
    job.final_fqpath = folder + "/clip.mp4";
    EXPECT_FALSE(job.have_final_file());
    sandbox.write("out/clip.mp4", std::string(100, 'x'));
    EXPECT_FALSE(job.have_final_file());
    sandbox.write("out/clip.mp4", std::string(101, 'x'));
    EXPECT_TRUE(job.have_final_file());
    EXPECT_EQ(job.final_file_size(), 101);

    // A remuxed file may have taken another extension.
    job.final_fqpath = folder + "/other.mkv";
    sandbox.write("out/other.webm", std::string(200, 'x'));
    EXPECT_TRUE(job.have_final_file());
    EXPECT_EQ(job.final_fqpath, folder + "/other.webm");
    job.conversion.target_container = etarget_container::tgc_mp4;
    job.final_fqpath = folder + "/other.mkv";
    EXPECT_FALSE(job.have_final_file());

    // The title is never expanded, and the folder only when it does not exist as written.
    sandbox.set_variable("ZORV_TEST_OUT", folder);
    job.final_fqpath = folder + "/100% %HOME% clip.mp4";
    sandbox.write("out/100% %HOME% clip.mp4", std::string(300, 'x'));
    EXPECT_EQ(job.final_file_size(), 300);
    job.final_fqpath = "%ZORV_TEST_OUT%/clip.mp4";
    EXPECT_EQ(job.final_file_size(), 101);

    job.workfile_path = folder + "/work.mkv";
    std::string temp;
    bool changed = true;
    EXPECT_FALSE(job.obtain_temp(temp, changed));
    sandbox.write("out/work.mp4", "data");
    EXPECT_TRUE(job.obtain_temp(temp, changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ(job.workfile_path, folder + "/work.mp4");
    job.workfile_path = folder + "/part.webm";
    sandbox.write("out/part.webm.part", "data");
    EXPECT_TRUE(job.obtain_temp(temp, changed));
    EXPECT_FALSE(changed);
    EXPECT_EQ(temp, folder + "/part.webm.part");

    job.streams = {stream_state("137", 0)};
    job.streams[0].local_basepath = folder + "/clip";
    job.streams[0].ext = "mp4";
    sandbox.write("out/clip.f137.mp4", "x");
    job.workfile_path = folder + "/work.mp4";
    EXPECT_EQ(job.list_temp_file(true), (std::vector<std::string>{folder + "/clip.f137.mp4", folder + "/work.mp4"}));
    sandbox.write("out/clip.f137.mp4.part", "x");
    EXPECT_EQ(job.list_temp_file(false), std::vector<std::string>{folder + "/clip.f137.mp4.part"});

    // Reloaded without its progress, a job whose final file exists is finished.
    job.final_fqpath = folder + "/clip.mp4";
    JsonObject written;
    job.json_write(written);
    TProgressBloc reloaded;
    reloaded.json_read(written, false);
    EXPECT_EQ(reloaded.ydl_progress.status, "finished");
}

TEST(JobState, FileNamesFromHostileTitles) {
    const test::Sandbox sandbox;
    const std::string folder = sandbox.make_folder("target");
    std::string cjk;
    for (int i = 0; i < 300; ++i) {
        cjk += "漢";
    }
    const std::string titles[] = {"../x", "%HOME%",          "R&D",   std::string("a\0b", 3), cjk,
                                  " .. ", "Tom &amp; Jerry", "a/b\\c"};
    for (const std::string& title : titles) {
        TProgressBloc job;
        job.final_name = title;
        const std::string name = job.build_final_filename(0);
        ASSERT_FALSE(name.empty());
        EXPECT_LE(name.size(), 200U);
        EXPECT_TRUE(is_valid_utf8(name));
        EXPECT_EQ(name.find('/'), std::string::npos) << name;
        EXPECT_EQ(name.find('\0'), std::string::npos);
        std::string path = folder;
        path.append("/").append(name).append(".f137.webm.part");
        const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0) << name;
        ::close(fd);
        EXPECT_TRUE(file_exists(path));
    }
    TProgressBloc empty;
    empty.final_name = " . ";
    EXPECT_EQ(empty.build_final_filename(0), "download");
}

TEST(JobState, ContainersAndCompletion) {
    TProgressBloc job;
    const std::pair<std::string_view, std::string_view> remuxed[] = {
        {"/a/b.mkv", "matroska"}, {"/a/b.unknown_video", "matroska"}, {"/a/b.m4a", "ipod"}, {"/a/b.webm", "webm"}};
    for (const auto& [path, format] : remuxed) {
        job.final_fqpath = path;
        EXPECT_EQ(job.getConversionFormat(), format);
    }
    job.conversion.target_container = etarget_container::tgc_mkv;
    EXPECT_EQ(job.getConversionFormat(), "matroska");
    EXPECT_EQ(container_extensions(etarget_container::tgc_remux),
              (std::vector<std::string>{"mkv", "webm", "mp4", "mov"}));

    job.SetCompleted(false);
    EXPECT_EQ(job.ydl_progress.status, "error");
    EXPECT_GT(job.timestamp, 0);
    job.ydl_progress.status = "downloading";
    job.SetCompleted(false);
    EXPECT_EQ(job.ydl_progress.status, "downloading");
    job.SetCompleted(true);
    EXPECT_EQ(job.ydl_progress.status, "finished");

    job.extra_params = {"--x"};
    EXPECT_TRUE(job.has_extra_param("--x"));
    EXPECT_FALSE(job.has_extra_param("--X"));
    job.user_format = "kept";
    job.init(false);
    EXPECT_EQ(job.user_format, "kept");
    EXPECT_EQ(job.ydl_progress.stream_index, -1);
    EXPECT_GT(job.start_time, 0);
    EXPECT_EQ(origin_to_text(erequest_origin::request_origin_radar), "radar");
    EXPECT_EQ(origin_to_text(static_cast<erequest_origin>(9)), "");
}

}  // namespace
}  // namespace zorv
