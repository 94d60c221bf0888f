#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include "core/base/strings.hpp"
#include "core/log/log_objects.binary_file.hpp"
#include "core/log/log_objects.dispatch.hpp"
#include "core/log/log_objects.group.hpp"
#include "core/log/log_objects.hpp"
#include "core/log/log_objects.text_file.hpp"
#include "core/path/path.utils.information.hpp"
#include "core/path/path.utils.known_folders.hpp"
#include "tests/support/sandbox.hpp"

namespace zorv {
namespace {

using test::Sandbox;

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> lines_of(const std::string& content) {
    std::vector<std::string> lines;
    for (const std::string_view line : split_lines(content)) {
        lines.emplace_back(line);
    }
    return lines;
}

/// The records of a text log: everything after the header block.
std::string records_of(const std::string& content) {
    const std::size_t end = content.find("\n\n");
    return end == std::string::npos ? std::string() : content.substr(end + 2);
}

/// A tree without session header and footer.
ILogRootRef quiet_root() {
    ILogRootRef root = new_log_root();
    root->set_header("");
    root->set_footer("");
    return root;
}

struct FileLog {
    std::shared_ptr<TLogDispatcherLegacyLogFile> dispatcher;
    explicit FileLog(const std::string& path)
        : dispatcher(std::make_shared<TLogDispatcherLegacyLogFile>(path, "{time} {type}", false, true, nullptr)) {
        register_dispatcher(dispatcher);
    }
    ~FileLog() { unregister_dispatcher(dispatcher); }
    std::string content() {
        dispatcher->flush();
        return read_file(dispatcher->log_filename());
    }
};

/// Kind and text of every event below `group`, depth first; a group without text stands as its id, as in the file.
void flatten(const ILogGroupRef& group, std::vector<std::pair<Tlog_kind, std::string>>& out, bool with_depth = false) {
    for (const ILogEventRef& child : group->child_list()) {
        const auto sub = std::dynamic_pointer_cast<ILogGroup>(child);
        const std::string text = sub && child->text().empty() ? sub->group_id() : child->text();
        out.emplace_back(child->log_type(), (with_depth ? std::to_string(child->depth()) + ":" : std::string()) + text);
        if (sub) {
            flatten(sub, out, with_depth);
        }
    }
}

TEST(TextLog, FileNamesKeepTheirFolders) {
    const TDateTime when = *encode_date_time({2026, 12, 28, 20, 2, 58, 123});
    EXPECT_EQ(timestamped_log_path("/x/zdl6.log", when), "/x/zdl6.20261228.200258.123.log");
    EXPECT_EQ(timestamped_log_path("/home/u/.local/state/zdl", when), "/home/u/.local/state/zdl.20261228.200258.123");
    EXPECT_EQ(timestamped_log_path("/home/u/.hidden", when), "/home/u/.hidden.20261228.200258.123");
    EXPECT_EQ(timestamped_log_path("a.b.c", when), "a.b.20261228.200258.123.c");
    const TLogEngineGuard engine;
    const std::string empty = timestamped_log_path("", when);
    EXPECT_TRUE(empty.starts_with(log_module_path())) << empty;
    EXPECT_TRUE(empty.ends_with(".20261228.200258.123.log")) << empty;
    EXPECT_EQ(TLogDispatcherLegacyLogFile("", "{time}", false, true, nullptr).log_filename().substr(0, 5),
              log_module_path().substr(0, 5));
}

TEST(TextLog, HeaderBlockThenRecordsAtTheirColumns) {
    const Sandbox home;
    const TLogEngineGuard engine;
    FileLog log(home.path("logs/a.log"));
    const ILogRootRef root = quiet_root();
    const ILogGroupRef a = root->new_group("a");
    a->AddLog(LK_INFO, "first");
    ILogEventRef three;
    a->new_group("b")->AddLog(three, LK_WARNING, "one");
    three->AddLogText("two");
    three->AddLogText("three");
    three->commit();
    const std::string content = log.content();

    ASSERT_TRUE(content.starts_with("\xEF\xBB\xBF:zorvlog_version=3\n:std_log=" + home.path("logs/a.log") + "\n"));
    const auto lines = lines_of(content.substr(3));
    ASSERT_GE(lines.size(), 14u);
    const std::vector<std::string> expected_header = {":zorvlog_version=3",
                                                      ":std_log=" + home.path("logs/a.log"),
                                                      ":library=false",
                                                      ":app_name=" + log_module_path(),
                                                      ":app_version=" + log_app_version(),
                                                      ":most_recent=last",
                                                      ":event_header={time} {type}",
                                                      ":LongDateFormat=yyyy-mm-dd",
                                                      ":ShortDateFormat=dd mmm",
                                                      ":LongTimeFormat=hh:nn:ss.zzz",
                                                      ":ShortTimeFormat=hh:nn:ss",
                                                      ":status=started",
                                                      ":group_indent=4",
                                                      ""};
    EXPECT_EQ(std::vector(lines.begin(), lines.begin() + 14), expected_header);
    EXPECT_FALSE(log_app_version().empty());

    // The group a (depth 1), its event (depth 2), the group b (depth 2), the three lines (depth 3).
    const std::vector<std::string> records(lines.begin() + 14, lines.end());
    ASSERT_EQ(records.size(), 6u) << records_of(content);
    // A group without text says which group it opens.
    EXPECT_EQ(records[0].substr(12), " Group           a");
    EXPECT_EQ(records[2].substr(12), " Group               b");
    EXPECT_EQ(records[1].substr(12), " Info                first");
    EXPECT_EQ(records[3].substr(12), " Warning                 one");
    EXPECT_EQ(records[4], std::string(25 + 12, ' ') + "two");
    EXPECT_EQ(records[5], std::string(25 + 12, ' ') + "three");
    EXPECT_TRUE(parse_date_time("hh:nn:ss.zzz", records[1].substr(0, 12)));
    struct stat info {};
    ASSERT_EQ(::stat(home.path("logs/a.log").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(TextLog, FoldedRepeatsReachTheFileAndReadBack) {
    const Sandbox home;
    const TLogEngineGuard engine;
    FileLog log(home.path("logs/r.log"));
    const ILogRootRef root = quiet_root();
    const ILogGroupRef group = root->new_group("g");
    for (int i = 0; i < 1000; ++i) {
        group->AddLog(LK_WARNING, "same again");
    }
    group->AddLog(LK_INFO, "after");
    const std::string content = log.content();
    const auto records = lines_of(records_of(content));
    ASSERT_EQ(records.size(), 4u) << content;
    EXPECT_TRUE(records[2].starts_with(std::string(25 + 8, ' ') + "^^^Repeated 999 times during ")) << records[2];

    const ILogRootRef loaded = new_log_root();
    ASSERT_TRUE(loaded->LoadFromFile(log.dispatcher->log_filename()));
    std::vector<std::pair<std::string, std::uint32_t>> events;
    const auto g = std::dynamic_pointer_cast<ILogGroup>(loaded->getchild(0));
    ASSERT_TRUE(g);
    for (const ILogEventRef& child : g->child_list()) {
        events.emplace_back(child->text(), child->repeat_count());
    }
    EXPECT_EQ(events, (std::vector<std::pair<std::string, std::uint32_t>>{{"same again", 999}, {"after", 0}}));
}

TEST(TextLog, RewritesInPlaceAndMovesWhatFollowsByFileOffset) {
    const Sandbox home;
    FileLog log(home.path("b.log"));
    const ILogRootRef root = quiet_root();
    ILogEventRef older, newer, last;
    root->AddLog(older, LK_INFO, "older");
    root->AddLog(newer, LK_INFO, "newer");
    // The event with the higher uid reaches the file first.
    newer->commit();
    older->commit();
    root->AddLog(last, LK_INFO, "last");
    last->commit();
    const std::string before = log.content();
    older->commit();
    newer->commit();
    EXPECT_EQ(log.content(), before);

    newer->AddLogText("123456789");  // one more line: 25 + 4 blanks, 9 characters and the line end
    newer->commit();
    const std::string grown = log.content();
    EXPECT_EQ(grown.size(), before.size() + 29 + 9 + 1);
    older->AddLogText("x");
    older->commit();
    last->AddLogText("y");
    last->commit();
    const auto records = lines_of(records_of(log.content()));
    ASSERT_EQ(records.size(), 6u) << log.content();
    EXPECT_TRUE(records[0].ends_with("newer"));
    EXPECT_TRUE(records[1].ends_with(" 123456789"));
    EXPECT_TRUE(records[2].ends_with("older"));
    EXPECT_TRUE(records[3].ends_with(" x"));
    EXPECT_TRUE(records[4].ends_with("last"));
    EXPECT_TRUE(records[5].ends_with(" y"));
}

// The writer forgets where the events that have gone lie, never where a live one does.
TEST(TextLog, ARecordIsRewrittenInPlaceAfterThousandsOfOthersCameAndWent) {
    const Sandbox home;
    FileLog log(home.path("c.log"));
    const ILogRootRef root = quiet_root();
    root->set_kept_events(1);
    ILogEventRef held;
    root->AddLog(held, LK_INFO, "held");
    held->commit();
    for (int i = 0; i < 10000; ++i) {
        root->AddLog(LK_INFO, "passing %d", make_format_args(i));
    }
    (void)log.content();
    held->AddLogText("again");
    held->commit();
    const auto records = lines_of(records_of(log.content()));
    ASSERT_EQ(records.size(), 10002u);
    EXPECT_TRUE(records[0].ends_with("held"));
    EXPECT_TRUE(records[1].ends_with(" again"));
    EXPECT_TRUE(records[2].ends_with("passing 0"));
    EXPECT_TRUE(records.back().ends_with("passing 9999"));
}

TEST(TextLog, OutsideLineBreaksStayInsideTheirRecord) {
    const Sandbox home;
    FileLog log(home.path("c.log"));
    const ILogRootRef root = quiet_root();
    root->AddLog(LK_INFO, "answer:\r\n12:00:00.000 Error       forged\n:std_log=x\rend");
    root->AddLog(LK_INFO, "after");
    log.content();
    const ILogRootRef loaded = new_log_root();
    ASSERT_TRUE(loaded->LoadFromFile(log.dispatcher->log_filename()));
    std::vector<std::pair<Tlog_kind, std::string>> events;
    flatten(loaded, events);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].first, LK_INFO);
    EXPECT_EQ(events[0].second, "answer:\n12:00:00.000 Error       forged\n:std_log=x\nend");
    EXPECT_EQ(events[1].second, "after");
}

TEST(TextLog, AWideFileReadsBackToo) {
    const Sandbox home;
    const auto dispatcher =
        std::make_shared<TLogDispatcherLegacyLogFile>(home.path("w.log"), "{time} {type}", false, false, nullptr);
    register_dispatcher(dispatcher);
    const ILogRootRef root = quiet_root();
    root->AddLog(LK_INFO, "wide é👍");
    dispatcher->flush();
    const std::string content = read_file(dispatcher->log_filename());
    ASSERT_TRUE(content.starts_with("\xFF\xFE:\0z\0"));
    const ILogRootRef loaded = new_log_root();
    ASSERT_TRUE(loaded->LoadFromFile(dispatcher->log_filename()));
    ASSERT_EQ(loaded->child_count(), 1u);
    EXPECT_EQ(loaded->getchild(0)->text(), "wide é👍");
    unregister_dispatcher(dispatcher);
}

TEST(TextLog, ReaderRebuildsTreesAndRefusesOtherFiles) {
    const Sandbox home;
    const std::string text =
        ":std_log='zdl6.20261228.200258.123.log'\n:event_header={time} {type}\n:most_recent=first\n"
        ":group_indent=2\n\n"
        "23:59:59.900 Info            newest\n"
        "              ^^^Repeated 4 times during 1 second(s) 500 millisecond(s)\n"
        "23:59:59.000 Group         \n"
        "23:59:58.000 Error         [x] oldest\n";
    const ILogRootRef root = new_log_root();
    TMemoryStream stream(to_bytes(text));
    ASSERT_TRUE(root->LoadFromData(stream, "loaded"));
    EXPECT_EQ(root->group_id(), "loaded");
    ASSERT_EQ(root->child_count(), 2u);
    const ILogEventRef oldest = root->getchild(0);
    EXPECT_EQ(oldest->log_type(), LK_ERROR);
    EXPECT_EQ(oldest->text(), "\u2611 oldest");
    EXPECT_TRUE(oldest->is_sealed());
    EXPECT_TRUE(oldest->is_loaded());
    const auto g = std::dynamic_pointer_cast<ILogGroup>(root->getchild(1));
    ASSERT_TRUE(g);
    ASSERT_EQ(g->child_count(), 1u);
    const ILogEventRef newest = g->getchild(0);
    EXPECT_EQ(newest->repeat_count(), 4u);
    EXPECT_NEAR((newest->last_when() - newest->when()) * 86400, 1.5, 1e-3);
    EXPECT_EQ(format_date_time("yyyy-mm-dd hh:nn:ss.zzz", newest->when()), "2026-12-28 23:59:59.900");
    EXPECT_EQ(format_date_time("yyyy-mm-dd hh:nn:ss.zzz", oldest->when()), "2026-12-28 23:59:58.000");

    // Past midnight the date moves on.
    TMemoryStream midnight(
        to_bytes(":std_log=x.20261228.235959.000.log\n:event_header={time} {type}\n\n"
                 "23:59:59.000 Info        a\n00:00:01.000 Info        b\n"));
    const ILogRootRef next_day = new_log_root();
    ASSERT_TRUE(next_day->LoadFromData(midnight, "m"));
    EXPECT_EQ(format_date_time("yyyy-mm-dd hh:nn", next_day->getchild(1)->when()), "2026-12-29 00:00");

    TMemoryStream foreign(to_bytes("just text\nmore text\n"));
    EXPECT_FALSE(new_log_root()->LoadFromData(foreign, "f"));
}

TEST(TextLog, AFileLoadsWithItsTimesAndTheNameAsGiven) {
    const Sandbox home;
    const std::string path = home.write(
        "logs/zdl6.20261228.200258.123.log",
        ":std_log='zdl6.20261228.200258.123.log'\n:event_header={time} {type}\n\n20:02:59.000 Info         one\n");
    const std::array<timespec, 2> times = {timespec{1'798'000'000, 0}, timespec{1'798'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times.data(), 0), 0);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    const ILogRootRef loaded = new_log_root();
    ASSERT_TRUE(loaded->LoadFromFile(path));
    EXPECT_EQ(loaded->group_id(), path);
    // The last change is the file's status change, which setting the times has just made.
    const auto file = get_file_times(path);
    ASSERT_TRUE(file);
    EXPECT_NEAR((loaded->last_when() - file->change) * 86400, 0, 0.01);
    EXPECT_GT(loaded->last_when(), file->last_write);
}

TEST(TextLog, ReaderBoundsNestingAndKeepsEveryRecord) {
    // Without indentation every group opens inside the one before it: a picked file may nest without end.
    std::string text = ":std_log=deep.log\n:event_header={time} {type}\n:group_indent=0\n\n";
    constexpr int groups = 3000;
    for (int i = 0; i < groups; ++i) {
        text += "10:00:00.000 Group        g" + std::to_string(i) + "\n";
    }
    text += "10:00:00.000 Info         last\n";
    const ILogRootRef root = new_log_root();
    TMemoryStream stream(to_bytes(text));
    ASSERT_TRUE(root->LoadFromData(stream, "deep"));

    std::int32_t deepest = 0;
    std::vector<std::string> texts;
    std::vector<ILogGroupRef> pending{root};
    while (!pending.empty()) {
        const ILogGroupRef group = pending.back();
        pending.pop_back();
        for (const ILogEventRef& child : group->child_list()) {
            deepest = std::max(deepest, child->depth());
            texts.push_back(child->text());
            if (auto sub = std::dynamic_pointer_cast<ILogGroup>(child)) {
                pending.push_back(std::move(sub));
            }
        }
    }
    EXPECT_LE(deepest, binlog_max_depth);
    EXPECT_EQ(std::ssize(texts), groups + 1);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "g2999"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "last"), texts.end());
}

TEST(TextLog, AChildProcessLogsATreeAndItsFileLoadsBackUnseen) {
    const Sandbox home;
    const std::string folder = known_folder_path(Tknown_folder::KF_USER_APPDATA) + "/Zorv/logs";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        {
            const TLogEngineGuard engine;
            register_dispatcher(new_log_file_dispatcher(folder + "/zdl6.log", "{time} {type}", true, nullptr));
            const ILogGroupRef root = global_log_root();
            root->AddLog(LK_WARNING, "top");
            ILogGroupRef deep;
            root->find_group(".one.two.three", deep, true);
            deep->AddLog(LK_INFO, "deep");
            ILogGroupRef two;
            root->find_group(".one.two", two, false);
            two->AddLog(LK_ERROR, "second\nline");
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        files.push_back(entry.path());
    }
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(files[0].starts_with(folder + "/zdl6.")) << files[0];
    const std::string content = read_file(files[0]);
    const auto records = lines_of(records_of(content));
    EXPECT_EQ(std::count_if(records.begin(), records.end(), [](const std::string& l) { return l.starts_with(':'); }),
              0);
    std::map<std::string, int> seen;
    for (const std::string& record : records) {
        ++seen[std::string(trim(record.size() > 25 ? record.substr(25) : std::string()))];
    }
    for (const auto& [text, count] : seen) {
        EXPECT_TRUE(count == 1 || text.empty()) << text;
    }
    EXPECT_TRUE(seen.contains("deep"));
    EXPECT_TRUE(records.back().find("Log session stop after") != std::string::npos) << content;
    EXPECT_NE(records.front().find("Log session start"), std::string::npos);
    const auto deep =
        std::find_if(records.begin(), records.end(), [](const std::string& l) { return l.ends_with("deep"); });
    ASSERT_NE(deep, records.end());
    EXPECT_EQ(deep->substr(25), std::string(16, ' ') + "deep");

    const TLogEngineGuard engine;
    std::atomic<int> received = 0;
    const auto watcher =
        std::make_shared<TLogDispatcherNotif>([&received](const ILogEventRef&) { ++received; }, nullptr);
    register_dispatcher(watcher);
    const ILogRootRef loaded = new_log_root();
    ASSERT_TRUE(loaded->LoadFromFile(files[0]));
    watcher->flush();
    EXPECT_EQ(received.load(), 0);
    std::vector<std::pair<Tlog_kind, std::string>> tree;
    flatten(loaded, tree, true);
    ASSERT_FALSE(tree.empty());
    const std::vector<std::pair<Tlog_kind, std::string>> expected = {{LK_DECORATION, tree.front().second},
                                                                     {LK_WARNING, "1:top"},
                                                                     {LK_GROUP, "1:one"},
                                                                     {LK_GROUP, "2:two"},
                                                                     {LK_GROUP, "3:three"},
                                                                     {LK_INFO, "4:deep"},
                                                                     {LK_ERROR, "3:second\nline"},
                                                                     {LK_DECORATION, tree.back().second}};
    EXPECT_EQ(tree, expected);
    EXPECT_TRUE(global_category_dictionary()->ToArray().empty());
}

// A record that the full disk cut is cut away, the next one starts on its own line, and the gap says how many records
// it holds and why; the user is told once.
TEST(TextLog, LoggingGoesOnAfterTheFileWasDeletedOrTheDiskFilled) {
    const Sandbox home;
    const std::string path = home.path("d.log");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::vector<std::string> failures;
        const auto check = [&](bool good, std::string what) {
            if (!good) {
                failures.push_back(std::move(what));
            }
        };
        {
            const TLogEngineGuard engine;
            std::vector<std::pair<std::string, OsError>> told;
            // The gap's record goes to the dispatcher's tree.
            const ILogRootRef root = quiet_root();
            const auto dispatcher = std::make_shared<TLogDispatcherLegacyLogFile>(
                path, "{time} {type}", false, true, root,
                [&](const std::string& file, OsError error) { told.emplace_back(file, error); });
            register_dispatcher(dispatcher);
            const auto content = [&] {
                dispatcher->flush();
                return read_file(path);
            };
            root->AddLog(LK_INFO, "before");
            content();
            ::unlink(path.c_str());
            root->AddLog(LK_INFO, "after delete");
            const std::string fresh = content();
            check(fresh.find(":zorvlog_version=3") != std::string::npos, "no header after the delete");
            check(fresh.find("after delete") != std::string::npos, "no record after the delete");
            check(fresh.find("before") == std::string::npos, "the deleted file's record");

            std::signal(SIGXFSZ, SIG_IGN);
            rlimit limit{};
            ::getrlimit(RLIMIT_FSIZE, &limit);
            const rlimit full{static_cast<rlim_t>(fresh.size() + 100), limit.rlim_max};
            ::setrlimit(RLIMIT_FSIZE, &full);
            for (int i = 0; i < 50; ++i) {
                root->AddLog(LK_INFO, "full " + std::to_string(i) + " " + std::string(20, 'x'));
            }
            dispatcher->flush();
            ::setrlimit(RLIMIT_FSIZE, &limit);
            root->AddLog(LK_INFO, "room again");
            const std::string resumed = content();
            unregister_dispatcher(dispatcher);
            check(told.size() == 1 && told[0].first == path && is_out_of_space(told[0].second), "not told once");

            // Every line is a whole record: the time, the kind, the text.
            std::vector<std::string> texts;
            for (const std::string& line : lines_of(records_of(resumed))) {
                const std::vector<std::string_view> words = split(line, " ", EmptyPieces::drop);
                const bool whole = words.size() > 2 && std::isdigit(static_cast<unsigned char>(line[0])) &&
                                   (words[1] == "Info" || words[1] == "Warning");
                check(whole, "a torn line: " + line);
                if (whole) {
                    texts.emplace_back(trim(line.substr(line.find(words[1]) + words[1].size())));
                }
            }
            // The records that fitted, then the gap with its count, then the next record.
            std::size_t kept = 0;
            while (kept + 1 < texts.size() &&
                   texts[kept + 1] == "full " + std::to_string(kept) + " " + std::string(20, 'x')) {
                ++kept;
            }
            check(kept >= 1, "no record before the gap");
            const std::vector<std::string> tail(texts.begin() + static_cast<std::ptrdiff_t>(kept) + 1, texts.end());
            check(tail == std::vector<std::string>{fmt::format("{} log records could not be written to this file: "
                                                               "File too large",
                                                               50 - kept),
                                                   "room again"},
                  "the gap: " + resumed);
        }
        for (const std::string& failure : failures) {
            std::fprintf(stderr, "%s\n", failure.c_str());
        }
        ::_exit(static_cast<int>(failures.size()));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(TextLog, ManyThreadsFoldExtendAndRecommitAndTheFileHoldsTheFinalTree) {
    const Sandbox home;
    const TLogEngineGuard engine;
    FileLog log(home.path("e.log"));
    const ILogRootRef root = new_log_root();
    std::atomic<bool> stop_readers = false;
    std::jthread reader([&] {
        while (!stop_readers) {
            (void)root->print(new_duplicate_dictionary<ILogEventRef>(), 4, "{time} {type}", false, true);
        }
    });
    {
        std::vector<std::jthread> threads;
        threads.reserve(8);
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&root, t] {
                std::mt19937 random(static_cast<unsigned>(t));
                const ILogGroupRef group = root->new_group("t" + std::to_string(t));
                std::vector<ILogEventRef> mine;
                for (int i = 0; i < 300; ++i) {
                    switch (random() % 3) {
                        case 0:
                            group->AddLog(LK_INFO, "repeat");
                            break;
                        case 1: {
                            ILogEventRef le;
                            group->AddLog(le, LK_WARNING, "event " + std::to_string(i));
                            le->commit();
                            mine.push_back(le);
                            break;
                        }
                        default:
                            if (!mine.empty()) {
                                const ILogEventRef& old = mine[random() % mine.size()];
                                old->AddLogText("more " + std::to_string(i));
                                old->commit();
                            }
                    }
                }
            });
        }
    }
    stop_readers = true;
    reader.join();
    log.content();
    const ILogRootRef loaded = new_log_root();
    ASSERT_TRUE(loaded->LoadFromFile(log.dispatcher->log_filename()));
    std::vector<std::pair<Tlog_kind, std::string>> written, kept;
    flatten(loaded, written);
    flatten(root, kept);
    std::sort(written.begin(), written.end());
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(written, kept);
}

}  // namespace
}  // namespace zorv
