#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <functional>
#include <future>
#include <thread>

#include "core/base/strings.hpp"
#include "core/os/os.runapp.binary.hpp"
#include "core/os/os.runapp.services.hpp"
#include "tests/support/child_role.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

using enum EBinaryCheckResult;

std::vector<EBinaryCheckResult> results_of(const std::shared_ptr<IBinary>& binary) {
    std::vector<EBinaryCheckResult> results;
    for (const TBinaryEntry& entry : binary->found_binaries()) {
        results.push_back(entry.check_result);
    }
    return results;
}

TEST(Binary, FindsTheRealToolsAndTheirOwnVersions) {
    const std::string ffmpeg_line = test::output_of({"ffmpeg", "-version"});
    const std::string ffmpeg_version = split_copy(ffmpeg_line.substr(0, ffmpeg_line.find('\n')), " ").at(2);
    const std::string engine_version{trim(test::output_of({"yt-dlp", "--version"}))};

    const auto ffmpeg = new_ffmpeg_binary();
    std::string path;
    ASSERT_TRUE(ffmpeg->which(path));
    EXPECT_EQ(path, trim(test::output_of({"sh", "-c", "command -v ffmpeg"})));
    EXPECT_EQ(ffmpeg->version(), ffmpeg_version);
    EXPECT_EQ(ffmpeg->SHA1hash(), split_copy(test::output_of({"sha1sum", path}), " ").at(0));

    const auto engine = new_engine_binary();
    ASSERT_TRUE(engine->available());
    EXPECT_EQ(engine->fq_path().substr(engine->fq_path().rfind('/') + 1), "yt-dlp");
    EXPECT_EQ(engine->version(), engine_version);
}

TEST(Binary, TriesCandidatesInOrderUntilOneAnswers) {
    test::Sandbox sandbox;
    sandbox.write_executable("a/tool", "#!/bin/sh\nexit 3\n");
    sandbox.write_executable("b/tool", "#!/bin/sh\necho 'no version here'\n");
    sandbox.write_executable("c/tool", "#!/bin/sh\necho 'tool v2.5.1-beta'\n");
    sandbox.write_executable("c/other", "#!/bin/sh\necho 'other 7.1'\n");
    const auto binary = new_binary("tool");
    binary->add_search(Tknown_folder::KF_USER_ROOT, std::vector<std::string>{"missing", "a", "b", "c"});
    std::string path;
    ASSERT_TRUE(binary->which(path));
    EXPECT_EQ(path, sandbox.path("b/tool"));
    EXPECT_EQ(binary->version(), "");
    EXPECT_THAT(results_of(binary), ::testing::ElementsAre(bcr_cant_run, bcr_found, bcr_untested));

    const auto exact = new_binary("tool");
    exact->add_search(Tknown_folder::KF_USER_ROOT, "c");
    exact->set_version_capture("");
    ASSERT_TRUE(exact->available());
    EXPECT_EQ(exact->version(), "tool v2.5.1-beta");

    const auto group = new_binary("nothing");
    group->add_alt_binary("other");
    group->add_search(Tknown_folder::KF_USER_ROOT, "c");
    group->set_capture_group(1);
    group->set_version_capture(R"(\d+\.\d+)");
    ASSERT_TRUE(group->which(path));
    EXPECT_EQ(path, sandbox.path("c/other"));
    EXPECT_EQ(group->version(), "");

    // Gone: looked for again, and the earlier find still counts.
    ::unlink(sandbox.path("c/other").c_str());
    EXPECT_FALSE(group->which(path));
    EXPECT_TRUE(group->available());
    EXPECT_TRUE(group->found_binaries().empty());
}

/// A "tool" in "hang" that notes its start in the returned file and then never answers, and one in "quick" that does.
std::string hanging_and_quick_tools(const test::Sandbox& sandbox) {
    std::string started = sandbox.path("started");
    sandbox.write_executable("hang/tool", "#!/bin/sh\n: > '" + started + "'\nexec sleep 600\n");
    sandbox.write_executable("quick/tool", "#!/bin/sh\necho 'tool 1.0'\n");
    return started;
}

TEST(Binary, AHangingProbeTimesOutAndNeverHoldsTheDescriptor) {
    test::Sandbox sandbox;
    const std::string started = hanging_and_quick_tools(sandbox);
    const auto binary = new_binary("tool");
    binary->add_search(Tknown_folder::KF_USER_ROOT, std::vector<std::string>{"hang", "quick"});
    auto search = std::async(std::launch::async, [&binary] {
        std::string path;
        return binary->which(path) ? path : std::string();
    });
    while (::access(started.c_str(), F_OK) != 0 &&
           search.wait_for(std::chrono::milliseconds(10)) == std::future_status::timeout) {
    }
    ASSERT_EQ(::access(started.c_str(), F_OK), 0);
    // Others ask the descriptor while the probe hangs.
    auto reads = std::async(std::launch::async, [&binary] { return binary->version() + binary->name(); });
    ASSERT_EQ(reads.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(reads.get(), "tool");
    EXPECT_EQ(search.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    EXPECT_EQ(search.get(), sandbox.path("quick/tool"));
    EXPECT_EQ(binary->version(), "1.0");
    EXPECT_THAT(results_of(binary), ::testing::ElementsAre(bcr_cant_run, bcr_found));
}

TEST(Binary, EachCandidateFileIsProbedOncePerStart) {
    test::Sandbox sandbox;
    const std::string runs = sandbox.path("runs");
    const auto tool = [&](std::string_view answer) {
        return "#!/bin/sh\necho run >> '" + runs + "'\n" + std::string(answer) + "\n";
    };
    sandbox.write_executable("broken/tool", tool("exit 3"));
    sandbox.write_executable("good/tool", tool("echo 'tool 2.1'"));
    const auto run_count = [&] {
        const std::string text = test::output_of({"cat", runs});
        return std::count(text.begin(), text.end(), '\n');
    };
    // A program that can't answer is asked once, however often and by whichever descriptor it is looked for.
    for (int descriptor = 0; descriptor < 2; ++descriptor) {
        const auto binary = new_binary("tool");
        binary->add_search(Tknown_folder::KF_USER_ROOT, "broken");
        for (int ask = 0; ask < 3; ++ask) {
            EXPECT_FALSE(binary->available());
        }
        EXPECT_THAT(results_of(binary), ::testing::ElementsAre(bcr_cant_run));
    }
    EXPECT_EQ(run_count(), 1);
    // One that answers gives every later search its answer without running again.
    const auto good = new_binary("tool");
    good->add_search(Tknown_folder::KF_USER_ROOT, std::vector<std::string>{"broken", "good"});
    ASSERT_TRUE(good->available());
    const auto again = new_binary("tool");
    again->add_search(Tknown_folder::KF_USER_ROOT, "good");
    ASSERT_TRUE(again->available());
    EXPECT_EQ(again->version(), "2.1");
    EXPECT_EQ(run_count(), 2);
    // A file that was put in the place of a probed one is another program: it is asked.
    sandbox.write_executable("broken/tool", tool("echo 'tool 3.0'"));
    const auto replaced = new_binary("tool");
    replaced->add_search(Tknown_folder::KF_USER_ROOT, "broken");
    ASSERT_TRUE(replaced->available());
    EXPECT_EQ(replaced->version(), "3.0");
    EXPECT_EQ(run_count(), 3);
}

TEST(ProgramAnswers, AnAnswerHoldsOnlyForTheFileAndVersionThatGaveIt) {
    test::Sandbox sandbox;
    const std::string tool = sandbox.write_executable("bin/tool", "#!/bin/sh\necho one\n");
    const std::string record = sandbox.path("record/answers.json");
    const std::vector<std::string> help{"--help"};
    const std::vector<std::string> lines{"  --fast  goes fast", "ünïcode"};
    {
        TProgramAnswers answers(record);
        EXPECT_FALSE(answers.knows(tool));
        answers.keep(tool, "1.0", help, lines);
        ASSERT_TRUE(answers.save());
    }
    TProgramAnswers kept(record);
    EXPECT_TRUE(kept.knows(tool));
    EXPECT_EQ(kept.find(tool, "1.0", help), lines);
    EXPECT_FALSE(kept.find(tool, "1.1", help));
    EXPECT_FALSE(kept.find(tool, "1.0", {"--version"}));

    // Every change of the file makes its answer stale: another content and size, another file of the same size and
    // time put in its place, a new time of change, its removal.
    const auto stale_after = [&](const std::function<void()>& change) {
        TProgramAnswers answers(record);
        answers.keep(tool, "1.0", help, lines);
        EXPECT_TRUE(answers.find(tool, "1.0", help));
        change();
        return !answers.find(tool, "1.0", help) && !answers.knows(tool);
    };
    const auto mtime_of = [&] {
        struct stat status {};
        EXPECT_EQ(::stat(tool.c_str(), &status), 0);
        return status.st_mtim;
    };
    EXPECT_TRUE(stale_after([&] { sandbox.write_executable("bin/tool", "#!/bin/sh\necho two and more\n"); }));
    EXPECT_TRUE(stale_after([&] {
        // Of the same size and time of change: put in its place, it is another file.
        const std::string other = sandbox.write_executable("bin/other", "#!/bin/sh\necho ONE\n");
        const timespec before = mtime_of();
        const std::array times{before, before};
        ASSERT_EQ(::utimensat(AT_FDCWD, other.c_str(), times.data(), 0), 0);
        ASSERT_EQ(::rename(other.c_str(), tool.c_str()), 0);
    }));
    EXPECT_TRUE(stale_after([&] {
        timespec later = mtime_of();
        later.tv_sec += 10;
        const std::array times{later, later};
        ASSERT_EQ(::utimensat(AT_FDCWD, tool.c_str(), times.data(), 0), 0);
    }));
    EXPECT_TRUE(stale_after([&] { ::unlink(tool.c_str()); }));
}

TEST(ProgramAnswers, ADamagedOrUnreadableRecordHoldsNothingAndIsWrittenAnew) {
    test::Sandbox sandbox;
    const std::string tool = sandbox.write_executable("tool", "#!/bin/sh\n");
    const std::vector<std::string> help{"--help"};
    for (const std::string_view damaged :
         {std::string_view("{\"answers\": [{\"path\": \"x\""), std::string_view("\x01\xff garbage"),
          std::string_view("[1, 2]"), std::string_view("{\"answers\": [{\"path\": 3, \"lines\": {}}, 7]}")}) {
        const std::string record = sandbox.write("answers.json", damaged);
        TProgramAnswers answers(record);
        EXPECT_FALSE(answers.knows(tool)) << damaged;
        answers.keep(tool, "2.0", help, {"line"});
        ASSERT_TRUE(answers.save());
        EXPECT_EQ(TProgramAnswers(record).find(tool, "2.0", help), std::vector<std::string>{"line"});
    }
    // A folder in the record's place: nothing is read, and the save says it failed.
    const std::string folder = sandbox.path("folder.json");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    TProgramAnswers answers(folder);
    answers.keep(tool, "2.0", help, {"line"});
    EXPECT_FALSE(answers.save());
}

TEST(Binary, SearchesAtOnceShareTheOneProbeOfAHangingCandidate) {
    test::Sandbox sandbox;
    const std::string started = sandbox.path("started");
    sandbox.write_executable("hang/tool", "#!/bin/sh\necho >> '" + started + "'\nexec sleep 600\n");
    std::vector<std::shared_ptr<IBinary>> binaries;
    std::vector<std::future<bool>> searches;
    for (int i = 0; i < 3; ++i) {
        binaries.push_back(new_binary("tool"));
        binaries.back()->add_search(Tknown_folder::KF_USER_ROOT, "hang");
        searches.push_back(std::async(std::launch::async, [binary = binaries.back()] { return binary->available(); }));
    }
    for (auto& search : searches) {
        EXPECT_FALSE(search.get());
    }
    // All of them took the answer of one run.
    EXPECT_EQ(test::output_of({"cat", started}), "\n");
}

// Probes a candidate that notes its process id in the argument's file and then hangs, until it is killed.
const test::ChildRole hanging_probe_owner("hanging_probe_owner", [](const std::vector<std::string>& arguments, int) {
    const auto binary = new_binary("tool");
    binary->add_search(Tknown_folder::KF_USER_ROOT, arguments.at(0));
    (void)binary->available();
    return 0;
});

TEST(Binary, AProbeEndsWithItsProgramHoweverTheProgramEnds) {
    test::Sandbox sandbox;
    const std::string pid_file = sandbox.path("probe.pid");
    sandbox.write_executable("hang/tool", "#!/bin/sh\necho $$ > '" + pid_file + ".new'\nmv '" + pid_file + ".new' '" +
                                              pid_file + "'\nexec sleep 600\n");
    std::optional<test::StartedChild> owner = hanging_probe_owner.start({"hang"});
    ASSERT_TRUE(owner);
    ASSERT_TRUE(test::eventually([&] { return ::access(pid_file.c_str(), F_OK) == 0; }));
    const auto probe = parse_integer<pid_t>(trim(test::output_of({"cat", pid_file})));
    ASSERT_TRUE(probe);
    const Descriptor probe_handle = open_process(*probe);
    ASSERT_TRUE(probe_handle);
    ASSERT_TRUE(owner->process.signal(SIGKILL));
    (void)owner->process.wait();
    // Left to itself the probe would sleep for ten minutes.
    EXPECT_TRUE(wait_readable(probe_handle.get(), std::chrono::seconds(10))) << "the probe outlived its program";
    if (!wait_readable(probe_handle.get(), std::chrono::milliseconds(0))) {
        ::kill(*probe, SIGKILL);
    }
}

TEST(Binary, EndingTheProbesEndsAHangingOneAndRefusesLaterOnes) {
    test::Sandbox sandbox;
    const std::string started = hanging_and_quick_tools(sandbox);
    const auto hanging = new_binary("tool");
    hanging->add_search(Tknown_folder::KF_USER_ROOT, "hang");
    std::thread probe([&hanging] { (void)hanging->available(); });
    while (::access(started.c_str(), F_OK) != 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    end_version_probes();
    // The probe has ended with its process: the join comes back.
    probe.join();
    EXPECT_EQ(hanging->version(), "");

    const auto quick = new_binary("tool");
    quick->add_search(Tknown_folder::KF_USER_ROOT, "quick");
    EXPECT_FALSE(quick->available());
    EXPECT_THAT(results_of(quick), ::testing::ElementsAre(bcr_cant_run));
}

TEST(Binary, RecordedVersionsMeetTheLimits) {
    test::Sandbox sandbox;
    sandbox.write_executable("old/proxy", "");
    sandbox.write_executable("new/proxy", "");
    install_runapp_services({.file_version = [](std::string_view path) -> std::optional<std::string> {
        return contains(path, "/old/") ? "5.9.0.0" : "6.0.0.0";
    }});
    const auto binary = new_binary("proxy");
    binary->set_version_cmdline("");
    binary->set_min_version("6.0");
    binary->add_search(Tknown_folder::KF_USER_ROOT, std::vector<std::string>{"old", "new"});
    std::string path;
    ASSERT_TRUE(binary->which(path));
    EXPECT_EQ(binary->version(), "6.0.0.0");
    EXPECT_THAT(results_of(binary), ::testing::ElementsAre(bcr_found_too_old, bcr_found));
    binary->set_max_version("5.0");
    EXPECT_TRUE(binary->which(path));
}

}  // namespace
}  // namespace zorv
