#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <mutex>

#include "core/base/strings.hpp"
#include "core/os/os.runapp.hpp"
#include "core/os/os.runapp.output.hpp"
#include "core/os/os.runapp.services.hpp"
#include "core/platform/os.utils.environment.hpp"
#include "core/platform/whole_file.hpp"
#include "tests/support/child_role.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

using test::python;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

std::shared_ptr<IRunApp> python_app(std::string_view script, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {python, "-B", "-c", std::string(script)};
    args.insert(args.end(), extra.begin(), extra.end());
    return new_run_app_argv(std::move(args));
}

std::string joined(const std::vector<std::string>& lines) {
    return join(lines, "");
}

std::size_t entries_of(const std::string& folder) {
    std::size_t count = 0;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (::readdir(dir) != nullptr) {
            ++count;
        }
        ::closedir(dir);
    }
    return count;
}

/// A file of /proc, empty once its process is gone: a stream's reader throws when the process ends under it.
std::string proc_text(const std::string& path) {
    return read_file(path).value_or(std::string());
}

/// Children of this process that have ended and not been reaped.
int zombie_children() {
    int zombies = 0;
    const std::string self = std::to_string(::getpid());
    DIR* dir = ::opendir("/proc");
    while (dirent* entry = ::readdir(dir)) {
        if (!is_ascii_digit(entry->d_name[0])) {
            continue;
        }
        const std::string text = proc_text(std::string("/proc/") + entry->d_name + "/stat");
        const std::size_t close = text.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        const std::vector<std::string> fields = split_copy(text.substr(close + 2), " ");
        zombies += fields.size() > 1 && fields[0] == "Z" && fields[1] == self ? 1 : 0;
    }
    ::closedir(dir);
    return zombies;
}

bool process_exists(pid_t pid) {
    const std::string text = proc_text("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = text.rfind(')');
    return close != std::string::npos && text.substr(close + 2, 1) != "Z";
}

TEST(CommandLine, JoinsAndSplitsAsOtherSystemsWriteThem) {
    const std::vector<std::string> args = {"C:/Program Files/x", "x\"y", ""};
    EXPECT_EQ(args_to_command_line(args), R"("C:/Program Files/x" "x\"y" "")");
    EXPECT_EQ(args_to_command_line(std::vector<std::string>{"a b\\"}), "\"a b\\\"");
    EXPECT_EQ(args_to_command_line(std::vector<std::string>{"q*", "plain"}, 0, "\"\""), "\"\"q*\"\" plain");
    EXPECT_THAT(split_command_line(R"(prog "my file.txt" -opt""more)"),
                ElementsAre("prog", "my file.txt", "-opt\"\"more"));
    EXPECT_THAT(split_command_line("  a\t\t\"b \"\"c\"\"\"  "), ElementsAre("a", "b \"c\""));
    // What is joined for a later split comes back argument for argument.
    const std::vector<std::string> switches = {"/S", "/D=/opt/Zorv Downloader", "say \"hi\"", "", "\"", "a\tb"};
    EXPECT_EQ(split_command_line(command_line_for_split(switches)), switches);
    EXPECT_TRUE(
        same_args(std::vector<std::string>{"p", "a", "b", "a"}, std::vector<std::string>{"p", "b", "a", "a"}, false));
    EXPECT_FALSE(same_args(std::vector<std::string>{"p", "a", "b"}, std::vector<std::string>{"p", "b", "a"}, true));
    EXPECT_FALSE(same_args(std::vector<std::string>{}, std::vector<std::string>{}, false));
}

TEST(Output, ChunksBecomeLinesWithTheirEnds) {
    TFragEntry frag{.split = true};
    EXPECT_THAT(*split_output_chunk("abc\r\nde", frag), ElementsAre("abc\r\n"));
    EXPECT_THAT(*split_output_chunk("f\n", frag), ElementsAre("def\n"));
    EXPECT_TRUE(split_output_chunk("no end", frag)->empty());
    EXPECT_THAT(*split_output_chunk(std::string_view("\0x\n\r\ry", 6), frag),
                ElementsAre(std::string("no end\0x\n\r", 10), "\r"));
    EXPECT_FALSE(split_output_chunk("", frag));
    frag.last = true;
    EXPECT_THAT(*split_output_chunk("", frag), ElementsAre("y"));
    EXPECT_FALSE(split_output_chunk("", frag));

    TFragEntry whole;
    EXPECT_THAT(*split_output_chunk("a\nb", whole), ElementsAre("a\nb"));
}

TEST(Output, LinesKeptFromChunkToChunkHoldOnlyTheLatestChunksLines) {
    // One list for all chunks, as a pipe's reader keeps it: longer and shorter lines than before, fewer and more.
    const std::vector<std::pair<std::string_view, std::vector<std::string>>> chunks = {
        {"a fairly long first line that needs its own storage\nbb\nccc\n",
         {"a fairly long first line that needs its own storage\n", "bb\n", "ccc\n"}},
        {"d", {}},
        {"d\r\ne", {"dd\r\n"}},
        {"e\nf\ng\nh\ni\n", {"ee\n", "f\n", "g\n", "h\n", "i\n"}},
        {"tail", {}},
    };
    TFragEntry frag{.split = true};
    TOutputLines lines;
    for (const auto& [chunk, expected] : chunks) {
        ASSERT_TRUE(split_output_chunk(chunk, frag, lines)) << chunk;
        EXPECT_EQ(lines.lines(), expected) << chunk;
    }
    EXPECT_FALSE(split_output_chunk("", frag, lines));
    EXPECT_TRUE(lines.lines().empty());
    frag.last = true;
    ASSERT_TRUE(split_output_chunk("", frag, lines));
    EXPECT_THAT(lines.lines(), ElementsAre("tail"));
    EXPECT_TRUE(frag.value.empty());

    // Short lines keep their storage; one very long line does not stay held once it has gone.
    TFragEntry next{.split = true};
    ASSERT_TRUE(split_output_chunk("a\nb\n", next, lines));
    ASSERT_TRUE(split_output_chunk(std::string(TOutputLines::kept_limit, 'x') + "\n", next, lines));
    EXPECT_GT(lines.kept_bytes(), 0U);
    ASSERT_TRUE(split_output_chunk("c\n", next, lines));
    EXPECT_THAT(lines.lines(), ElementsAre("c\n"));
    EXPECT_LE(lines.kept_bytes(), TOutputLines::kept_limit);
}

TEST(Output, ProgressIsTheNumberBeforeThePercentSign) {
    const std::vector<std::pair<std::string_view, std::optional<float>>> cases = {
        {"  [download]   12.5 % of 3MiB", 12.5F},
        {"1,5 %", 1.5F},
        {"x250%", 250.0F},
        {"ab%", std::nullopt},
        {"%12", std::nullopt},
        {"no sign", std::nullopt},
        {"1.2.3%", 12.3F},
        {"7.%", 7.0F},
        // The chunk ends at its first NUL byte.
        {std::string_view("4\0 5%", 5), std::nullopt},
        {std::string_view("5%\0 6%", 6), 5.0F},
        // Only the first "%" of a read counts, even when no number stands before it.
        {"[download]  10.0% of 3MiB\r[download]  42.5% of 3MiB\r", 10.0F},
        {"x% done, then 12.5%", std::nullopt},
        {"[download] 100% of 3MiB\n[info] 50% done, ab%", 100.0F},
    };
    for (const auto& [chunk, expected] : cases) {
        EXPECT_EQ(parse_progress(chunk), expected) << chunk;
    }
}

TEST(Runner, ChildGetsItsArgumentsCleanDescriptorsAndDefaultSignals) {
    test::Sandbox sandbox;
    sandbox.set_variable("http_proxy", "http://127.0.0.1:9/");
    const auto previous = ::signal(SIGINT, SIG_IGN);
    const std::vector<std::string> hostile = {"a b", "say \"hi\"", "$(x)", "", "trail\\"};
    const auto app = python_app(
        "import os, sys, json, signal\n"
        "status = dict(l.split(':\\t') for l in open('/proc/self/status').read().splitlines() if ':\\t' in l)\n"
        "print(json.dumps([sys.argv[1:], sorted(int(f) for f in os.listdir('/proc/self/fd')),\n"
        "                  signal.getsignal(signal.SIGINT) is signal.default_int_handler,\n"
        "                  status['SigBlk'].strip(), os.environ.get('http_proxy')]))",
        hostile);
    app->set_line_split(true);
    ASSERT_TRUE(app->run(false)) << joined(app->stdout_rec());
    ::signal(SIGINT, previous);
    // listdir itself holds one descriptor open while it reads the folder. Python keeps its own handler for SIGINT
    // only when the signal was not ignored at its start.
    EXPECT_EQ(joined(app->stdout_rec()), R"j([["a b", "say \"hi\"", "$(x)", "", "trail\\"], [0, 1, 2, 3], true, )j"
                                         R"j("0000000000000000", "http://127.0.0.1:9/"])j"
                                         "\n");
    EXPECT_EQ(app->state(), ERunAppState::runapp_terminated);
    EXPECT_EQ(app->term_reason(), ERunAppTerminationReason::termreason_exited);
}

// An owner that runs two sleepers, one that ends with it and one that does not, reports their ids and waits.
const test::ChildRole sleepers_owner("sleepers_owner", [](const std::vector<std::string>&, int report) {
    std::vector<std::shared_ptr<IRunApp>> apps;
    std::string ids;
    for (const bool ends : {true, false}) {
        auto app = new_run_app_argv({"sleep", "60"});
        app->set_end_with_owner(ends);
        if (!app->run(true) || !test::eventually([&] { return app->process_id() != 0; })) {
            return 1;
        }
        ids += std::to_string(app->process_id()) + " ";
        apps.push_back(app);
    }
    if (write_all(report, std::as_bytes(std::span(ids))) != os_error::success) {
        return 1;
    }
    ::pause();
    return 0;
});

TEST(Runner, AChildThatEndsWithItsOwnerIsGoneWithinASecondOfItsKill) {
    const test::Sandbox home;
    std::optional<test::StartedChild> owner = sleepers_owner.start();
    ASSERT_TRUE(owner.has_value());
    std::string report;
    char buffer[64];
    while (std::count(report.begin(), report.end(), ' ') < 2) {
        const ssize_t got = ::read(owner->report.get(), buffer, sizeof buffer);
        ASSERT_GT(got, 0) << "the owner ended early";
        report.append(buffer, static_cast<std::size_t>(got));
    }
    const std::vector<std::string_view> ids = split(trim(report), " ");
    ASSERT_EQ(ids.size(), 2u);
    const pid_t ending = *parse_integer<pid_t>(ids[0]);
    const pid_t outliving = *parse_integer<pid_t>(ids[1]);
    const Descriptor ending_handle = open_process(ending);
    const Descriptor outliving_handle = open_process(outliving);
    ASSERT_TRUE(ending_handle && outliving_handle);
    ASSERT_TRUE(owner->process.signal(SIGKILL));
    (void)owner->process.wait();
    EXPECT_TRUE(wait_readable(ending_handle.get(), std::chrono::seconds(1)));
    EXPECT_FALSE(wait_readable(outliving_handle.get(), std::chrono::milliseconds(200)));
    EXPECT_TRUE(signal_process(outliving_handle.get(), SIGKILL));
}

TEST(Runner, TheApplicationNameIsTheFileRunAndArgvZeroStays) {
    const auto app = new_run_app_argv({"zorv-label", "-c", "echo \"$0\""}, "sh");
    app->set_line_split(true);
    ASSERT_TRUE(app->run(false));
    EXPECT_THAT(app->stdout_rec(), ElementsAre("zorv-label\n"));
}

TEST(Runner, ExplicitVariablesReplaceTheEnvironmentUnlessMerged) {
    const char* script = "import os; print(sorted(k for k in os.environ if k in ('ZORV_A', 'PATH')))";
    for (const bool merge : {false, true}) {
        const auto app = python_app(script);
        app->add_environment("ZORV_A", "1");
        app->set_merge_env(merge);
        ASSERT_TRUE(app->run(false));
        EXPECT_EQ(joined(app->stdout_rec()), merge ? "['PATH', 'ZORV_A']\n" : "['ZORV_A']\n");
    }
}

TEST(Runner, MergedChildrenGetTheEnvironmentSnapshotAfterTheirOwnVariables) {
    test::Sandbox sandbox;
    sandbox.set_variable("ZORV_MERGE_BOTH", "from the environment");
    sandbox.set_variable("ZORV_MERGE_CHANGED", "before");
    (void)get_environment(true)->add_var("ZORV_MERGE_SNAPSHOT", "kept");
    // Set after the snapshot was made: a merge takes the environment as it is now.
    sandbox.set_variable("ZORV_MERGE_CHANGED", "after");
    const auto app = new_run_app_argv({"env"});
    app->set_line_split(true);
    app->add_environment("ZORV_MERGE_BOTH", "explicit");
    app->set_merge_env(true);
    ASSERT_TRUE(app->run(false));
    std::vector<std::string> ours;
    for (const std::string& line : app->stdout_rec()) {
        if (line.starts_with("ZORV_MERGE_")) {
            ours.push_back(line);
        }
    }
    ASSERT_FALSE(ours.empty());
    EXPECT_EQ(ours.front(), "ZORV_MERGE_BOTH=explicit\n");
    EXPECT_THAT(ours, UnorderedElementsAre("ZORV_MERGE_BOTH=explicit\n", "ZORV_MERGE_CHANGED=after\n",
                                           "ZORV_MERGE_SNAPSHOT=kept\n"));
}

TEST(Runner, ExitCodesTellHowTheRunEnded) {
    struct Case {
        std::vector<std::string> args;
        std::uint32_t timeout;
        std::uint32_t exit_code;
        ERunAppTerminationReason reason;
    };
    using enum ERunAppTerminationReason;
    const std::vector<Case> cases = {
        {{"sh", "-c", "exit 258"}, 0xFFFFFFFF, 2, termreason_exited},
        {{"sh", "-c", "kill -TERM $$"}, 0xFFFFFFFF, 128 + SIGTERM, termreason_exited},
        {{"sleep", "99"}, 0, 1460, termreason_timedout},
        {{"/nonexistent/zorv-tool"}, 0xFFFFFFFF, 3, termreason_none},
        {{"zorv-no-such-tool"}, 0xFFFFFFFF, 2, termreason_none},
        {{"sh", std::string("-c\0x", 4)}, 0xFFFFFFFF, 87, termreason_none},
        {{"sh", "-c", std::string(32766 - 6, 'x')}, 0xFFFFFFFF, 127, termreason_exited},
        {{"sh", "-c", std::string(32767 - 6, 'x')}, 0xFFFFFFFF, 24, termreason_none},
    };
    for (const Case& c : cases) {
        const auto app = new_run_app_argv(c.args);
        app->set_run_timeout(c.timeout);
        EXPECT_FALSE(app->run(false));
        EXPECT_EQ(app->exit_code(), c.exit_code) << c.args[0];
        EXPECT_EQ(app->term_reason(), c.reason) << c.args[0];
        EXPECT_EQ(app->state(), ERunAppState::runapp_terminated);
    }
    const auto too_long = new_run_app_argv({"sh", "-c", std::string(32767 - 6, 'x')});
    EXPECT_FALSE(too_long->run(false));
    EXPECT_EQ(too_long->stderr_rec().back(), "Command line is too long (32767). Limit is 32766");
    const auto missing = new_run_app_argv({"zorv-no-such-tool"});
    EXPECT_FALSE(missing->run(false));
    EXPECT_THAT(missing->stderr_rec(), ElementsAre(os_error_message(os_error::file_not_found)));
}

TEST(Runner, HugeBinaryOutputArrivesWhole) {
    const test::Sandbox sandbox;
    const std::string file = sandbox.path("data.bin");
    test::python_output(
        "import random, sys\n"
        "alphabet = b'ab\\0\\r\\n\\xff'\n"
        "table = bytes(alphabet[i % len(alphabet)] for i in range(256))\n"
        "data = random.Random(7).randbytes(50_000_000).translate(table)\n"
        "open(sys.argv[1], 'wb').write(data + b'end')",
        {file});
    const auto app = new_run_app_argv({"head", "-c", "50000000", file});
    app->set_line_split(true);
    ASSERT_TRUE(app->run(false));
    const std::string expected =
        split_copy(test::output_of({"sh", "-c", "head -c 50000000 \"$0\" | sha256sum", file}), " ")[0];
    EXPECT_EQ(split_copy(test::output_of({"sha256sum"}, joined(app->stdout_rec_utf8())), " ")[0], expected);
}

/// Keeps a copy of every line that reaches it.
struct LineCollector : IAppStdHandleSink {
    std::vector<std::string> lines;
    void OnStdOut(const std::shared_ptr<IRunApp>& /*app*/, const std::vector<std::string>& chunk) override {
        lines.insert(lines.end(), chunk.begin(), chunk.end());
    }
    void OnStdErr(const std::shared_ptr<IRunApp>& app, const std::vector<std::string>& chunk) override {
        OnStdOut(app, chunk);
    }
};

TEST(Runner, ASinkGetsEveryLineOfALongOutputWholeAndInOrder) {
    // Lines of every length from empty to several reads long, so that lines cross reads and the storage of the lines
    // before is used again for shorter and longer ones.
    const test::Sandbox sandbox;
    const std::string file = sandbox.path("lines.txt");
    test::python_output(
        "import random, sys\n"
        "rng = random.Random(11)\n"
        "lengths = rng.choices([0, 1, 15, 16, 80, 300, 5000, 70000, 300000], [20, 20, 20, 20, 100, 20, 5, 2, 1], "
        "k=4000)\n"
        "alphabet = b'ab c%9\\0\\xff'\n"
        "table = bytes(alphabet[i % len(alphabet)] for i in range(256))\n"
        "lines = [rng.randbytes(n).translate(table) + b'\\n' for n in lengths]\n"
        "open(sys.argv[1], 'wb').write(b''.join(lines))",
        {file});
    const auto collector = std::make_shared<LineCollector>();
    const auto app = new_run_app_argv({"cat", file});
    ASSERT_EQ(app->register_sink(collector), 1);
    app->set_line_split(true);
    app->set_record_stdout(false);
    app->set_record_stderr(false);
    ASSERT_TRUE(app->run(false));
    // Each line ends where it did and nowhere else, so nothing is cut or joined; together they are the file.
    ASSERT_EQ(collector->lines.size(), 4000U);
    for (std::size_t index = 0; index < collector->lines.size(); ++index) {
        const std::string& line = collector->lines[index];
        ASSERT_TRUE(line.ends_with('\n') && line.find('\n') == line.size() - 1) << index;
    }
    const std::string expected = split_copy(test::output_of({"sha256sum", file}), " ")[0];
    EXPECT_EQ(split_copy(test::output_of({"sha256sum"}, joined(collector->lines)), " ")[0], expected);
}

TEST(Runner, ShortOutputsSurviveFastExits) {
    for (int round = 0; round < 500; ++round) {
        const auto app = new_run_app_argv({"printf", "%s", "tail without end"});
        app->set_line_split(true);
        ASSERT_TRUE(app->run(false));
        ASSERT_THAT(app->stdout_rec(), ElementsAre("tail without end")) << round;
    }
}

TEST(Runner, KillsReachTheWholeGroupButAnExitLeavesItAlone) {
    for (const bool timed_out : {false, true}) {
        const auto app = new_run_app_argv({"sh", "-c", "sleep 99 & echo $!; wait"});
        app->set_line_split(true);
        if (timed_out) {
            app->set_run_timeout(300);
        }
        ASSERT_TRUE(app->run(true));
        ASSERT_TRUE(test::eventually([&] { return !app->stdout_rec().empty(); }));
        const pid_t sleeper = std::stoi(app->stdout_rec()[0]);
        if (!timed_out) {
            EXPECT_TRUE(app->kill(9));
        }
        ASSERT_EQ(app->WaitFor(0xFFFFFFFF), EWaitResult::wr_signaled);
        EXPECT_EQ(app->exit_code(), timed_out ? 1460U : 9U);
        EXPECT_TRUE(test::eventually([&] { return !process_exists(sleeper); }));
    }
    const auto app = new_run_app_argv({"sh", "-c", "sleep 99 & echo $!"});
    app->set_line_split(true);
    ASSERT_TRUE(app->run(false));
    const pid_t sleeper = std::stoi(app->stdout_rec().at(0));
    EXPECT_TRUE(process_exists(sleeper));
    ::kill(sleeper, SIGKILL);
}

TEST(Runner, ManyRunsLeaveNoZombieDescriptorOrThread) {
    const auto mixed_run = [](int round) {
        const auto app = round % 4 == 0   ? new_run_app_argv({"sleep", "5"})
                         : round % 4 == 1 ? new_run_app_argv({"zorv-no-such-tool"})
                                          : new_run_app_argv({"sh", "-c", "echo out; echo err >&2"});
        app->set_run_timeout(round % 4 == 0 && round % 8 == 0 ? 0 : 0xFFFFFFFF);
        (void)app->run(true);
        if (round % 4 == 0 && app->run_timeout() != 0) {
            ASSERT_TRUE(test::eventually([&] { return app->is_running(); }));
            (void)app->kill(1);
        }
        app->WaitFor(0xFFFFFFFF);
    };
    mixed_run(0);
    const std::size_t descriptors = entries_of("/proc/self/fd");
    const std::size_t threads = entries_of("/proc/self/task");
    for (int round = 0; round < 1000; ++round) {
        mixed_run(round);
    }
    EXPECT_EQ(zombie_children(), 0);
    // The first run's pipes and threads may still be going when the counts are first taken, and the last run's when
    // they are taken again: a leak of a thousand runs stays above them.
    EXPECT_TRUE(test::eventually([&] { return entries_of("/proc/self/fd") <= descriptors; }))
        << entries_of("/proc/self/fd") << " descriptors, " << descriptors << " before";
    EXPECT_TRUE(test::eventually([&] { return entries_of("/proc/self/task") <= threads; }));
}

struct Recorder : IAppStdHandleSink, IAppStartStopSink {
    std::mutex mutex;
    std::vector<std::string> events;
    std::function<void(const std::shared_ptr<IRunApp>&)> on_stopped;

    void add(std::string event) {
        const std::scoped_lock lock(mutex);
        events.push_back(std::move(event));
    }
    void OnStdOut(const std::shared_ptr<IRunApp>& /*app*/, const std::vector<std::string>& lines) override {
        for (const std::string& line : lines) {
            add("out " + line);
        }
        throw std::runtime_error("a sink that raises");
    }
    void OnStdErr(const std::shared_ptr<IRunApp>& /*app*/, const std::vector<std::string>& lines) override {
        for (const std::string& line : lines) {
            add("err " + line);
        }
    }
    void OnAppStarting(const std::shared_ptr<IRunApp>& /*app*/) override { add("starting"); }
    void OnAppStarted(const std::shared_ptr<IRunApp>& app) override { add(app->process_id() ? "started" : "no id"); }
    void OnAppStopped(const std::shared_ptr<IRunApp>& app) override {
        add("stopped " + std::to_string(app->exit_code()));
        if (on_stopped) {
            on_stopped(app);
        }
    }
};

TEST(Runner, SinksSeeOneOrderedRunAndMayRetryFromTheStop) {
    const auto recorder = std::make_shared<Recorder>();
    const auto app = new_run_app_argv({"sh", "-c", "echo one; echo two >&2; exit 3"});
    app->set_line_split(true);
    app->set_stderr_to_stdout(false);
    app->set_stderr_is_stdout(false);
    ASSERT_EQ(app->register_sink(recorder), 2);
    int retries = 1;
    recorder->on_stopped = [&](const std::shared_ptr<IRunApp>& stopped) {
        if (retries-- > 0) {
            ASSERT_TRUE(stopped->reset(false));
            ASSERT_EQ(stopped->register_sink(recorder), 2);
            ASSERT_TRUE(stopped->run(true));
        }
    };
    ASSERT_FALSE(app->run(false));
    ASSERT_TRUE(test::eventually([&] { return app->is_finished() && app->run_count() == 1; }));
    ASSERT_EQ(app->WaitFor(0xFFFFFFFF), EWaitResult::wr_signaled);
    std::vector<std::string> events;
    {
        const std::scoped_lock lock(recorder->mutex);
        events = recorder->events;
    }
    ASSERT_EQ(events.size(), 10U);
    for (const std::size_t first : {0U, 5U}) {
        EXPECT_EQ(events[first], "starting");
        EXPECT_EQ(events[first + 4], "stopped 3");
        EXPECT_THAT(std::vector(events.begin() + first + 1, events.begin() + first + 4),
                    ::testing::UnorderedElementsAre("started", "out one\n", "err two\n"));
    }
    EXPECT_THAT(app->stdout_rec(), ElementsAre("one\n"));
    EXPECT_THAT(app->stderr_rec(), ElementsAre("two\n"));
}

TEST(Runner, StandardErrorJoinsTheOutputByDefault) {
    const auto app = new_run_app_argv({"sh", "-c", "echo err >&2"});
    app->set_line_split(true);
    ASSERT_TRUE(app->run(false));
    EXPECT_THAT(app->stdout_rec(), ElementsAre("err\n"));
    EXPECT_THAT(app->stderr_rec(), ElementsAre("err\n"));
}

TEST(Runner, InputReachesTheChildAndCanBeEnded) {
    const auto app = python_app("import sys; data = sys.stdin.read(); print(len(data), data[:5])");
    app->set_line_split(true);
    EXPECT_FALSE(app->write_stdin(bytes_of("too early")));
    ASSERT_TRUE(app->run(true));
    ASSERT_TRUE(test::eventually([&] { return app->is_running(); }));
    const std::string secret(200000, 's');
    EXPECT_TRUE(app->write_stdin(bytes_of(secret)));
    EXPECT_TRUE(app->close_stdin());
    app->WaitFor(0xFFFFFFFF);
    EXPECT_THAT(app->stdout_rec(), ElementsAre("200000 sssss\n"));
    EXPECT_EQ(app->exit_code(), 0U);
}

TEST(Runner, ControlCInterruptsAPythonChild) {
    const auto app = python_app(
        "import sys, time\n"
        "print('ready', flush=True)\n"
        "try:\n    time.sleep(99)\nexcept KeyboardInterrupt:\n    print('interrupted'); sys.exit(3)");
    app->set_line_split(true);
    EXPECT_FALSE(app->GenerateCtrlC());
    ASSERT_TRUE(app->run(true));
    ASSERT_TRUE(test::eventually([&] { return !app->stdout_rec().empty(); }));
    EXPECT_TRUE(app->GenerateCtrlC());
    app->WaitFor(0xFFFFFFFF);
    EXPECT_THAT(app->stdout_rec(), ElementsAre("ready\n", "interrupted\n"));
    EXPECT_EQ(app->exit_code(), 3U);
    EXPECT_FALSE(app->GenerateCtrlC());
    EXPECT_EQ(app->send_messages(std::vector<std::uint32_t>{16}, true, false), -1);
}

TEST(Runner, ScheduledKillsBelongToTheirRun) {
    const auto app = new_run_app_argv({"sleep", "99"});
    std::atomic<int> result = -1;
    EXPECT_FALSE(app->schedule_kill(
        10, [&](const auto&, std::uint8_t r) { result = r; }, 5));
    EXPECT_EQ(result, 0);
    ASSERT_TRUE(app->run(true));
    EXPECT_TRUE(app->schedule_kill(
        50, [&](const auto&, std::uint8_t r) { result = r; }, 5));
    app->WaitFor(0xFFFFFFFF);
    EXPECT_TRUE(test::eventually([&] { return result == 2; }));
    EXPECT_EQ(app->exit_code(), 5U);
    EXPECT_TRUE(app->killed());

    // A kill scheduled for a run that has ended leaves the next run alone.
    ASSERT_TRUE(app->reset(false));
    app->set_args({"sh", "-c", "exit 0"});
    ASSERT_TRUE(app->run(true));
    EXPECT_TRUE(app->schedule_kill(
        300, [&](const auto&, std::uint8_t r) { result = r; }, 5));
    app->WaitFor(0xFFFFFFFF);
    ASSERT_TRUE(app->reset(false));
    app->set_args({"sleep", "1"});
    ASSERT_TRUE(app->run(true));
    EXPECT_TRUE(test::eventually([&] { return result == 1; }));
    app->WaitFor(0xFFFFFFFF);
    EXPECT_EQ(app->exit_code(), 0U);
}

TEST(Runner, StatesGuardTheOperations) {
    const auto app = new_run_app("sleep 99");
    EXPECT_EQ(app->command_line(), "sleep 99");
    EXPECT_FALSE(app->kill(1));
    EXPECT_FALSE(app->reset(false));
    ASSERT_TRUE(app->run(true));
    EXPECT_TRUE(app->run(true));
    EXPECT_EQ(app->register_sink(std::make_shared<Recorder>()), -1);
    app->set_line_split(true);
    EXPECT_FALSE(app->line_split());
    ASSERT_TRUE(test::eventually([&] { return app->is_running(); }));
    EXPECT_TRUE(app->suspend_process());
    EXPECT_TRUE(app->resume_process());
    EXPECT_TRUE(app->kill(4));
    app->WaitFor(0xFFFFFFFF);
    EXPECT_FALSE(app->run(true));
    EXPECT_EQ(app->glue(1, true), EAppGlueResult::glueresult_busy);
    EXPECT_TRUE(app->reset(true));
    EXPECT_EQ(app->WaitFor(0), EWaitResult::wr_timeout);
    EXPECT_EQ(app->run_count(), 1U);
}

TEST(Glue, SupervisesARunningProcessAlone) {
    std::optional<ChildProcess> sleeper = ChildProcess::spawn({.arguments = {"sleep", "99"}});
    ASSERT_TRUE(sleeper);
    const auto app = new_run_app_argv({});
    ASSERT_EQ(app->glue(static_cast<std::uint32_t>(sleeper->id()), true), EAppGlueResult::glueresult_glued);
    EXPECT_TRUE(app->is_running());
    EXPECT_FALSE(app->write_stdin(bytes_of("x")));
    EXPECT_TRUE(app->kill(6));
    app->WaitFor(0xFFFFFFFF);
    EXPECT_EQ(app->exit_code(), 6U);
    EXPECT_EQ(sleeper->wait(), 128 + SIGKILL);

    std::optional<ChildProcess> quitter = ChildProcess::spawn({.arguments = {"sleep", "0.2"}});
    ASSERT_TRUE(app->reset(false));
    EXPECT_EQ(app->glue(static_cast<std::uint32_t>(quitter->id()), false), EAppGlueResult::glueresult_glued);
    EXPECT_EQ(app->term_reason(), ERunAppTerminationReason::termreason_exited);
    EXPECT_EQ(app->exit_code(), 0U);

    ASSERT_TRUE(app->reset(false));
    EXPECT_EQ(app->glue(0x7FFFFFF0, true), EAppGlueResult::glueresult_glued);
    app->WaitFor(0xFFFFFFFF);
    EXPECT_EQ(app->state(), ERunAppState::runapp_terminated);
    EXPECT_NE(app->exit_code(), 0U);
    EXPECT_EQ(app->stderr_rec().size(), 1U);
}

/// This test's descendants from /proc, newest first, so that a search meets children before their parents.
std::vector<TRunningProcess> own_processes() {
    std::vector<TRunningProcess> processes;
    DIR* dir = ::opendir("/proc");
    while (dirent* entry = ::readdir(dir)) {
        if (!is_ascii_digit(entry->d_name[0])) {
            continue;
        }
        const std::string folder = std::string("/proc/") + entry->d_name;
        std::string exe(4096, '\0');
        const ssize_t length = ::readlink((folder + "/exe").c_str(), exe.data(), exe.size());
        const std::string stat_text = proc_text(folder + "/stat");
        const std::string arguments = proc_text(folder + "/cmdline");
        const std::size_t close = stat_text.rfind(')');
        if (length <= 0 || close == std::string::npos) {
            continue;
        }
        exe.resize(static_cast<std::size_t>(length));
        TRunningProcess process{.ProcessId = static_cast<std::uint32_t>(std::stoul(entry->d_name)),
                                .ParentProcessID = static_cast<std::uint32_t>(
                                    std::stoul(split_copy(stat_text.substr(close + 2), " ").at(1))),
                                .ExecutablePath = exe};
        for (std::size_t begin = 0, end = 0; (end = arguments.find('\0', begin)) != std::string::npos;
             begin = end + 1) {
            process.Arguments.push_back(arguments.substr(begin, end - begin));
        }
        processes.push_back(std::move(process));
    }
    ::closedir(dir);
    // Other programs of this user may run the same files: only this test's descendants count.
    const auto descends_from_us = [&](const TRunningProcess& process) {
        std::uint32_t parent = process.ParentProcessID;
        for (std::size_t steps = 0; parent > 1 && steps < processes.size(); ++steps) {
            if (parent == static_cast<std::uint32_t>(::getpid())) {
                return true;
            }
            const auto found = std::ranges::find(processes, parent, &TRunningProcess::ProcessId);
            parent = found == processes.end() ? 0 : found->ParentProcessID;
        }
        return false;
    };
    std::vector<TRunningProcess> ours;
    std::ranges::copy_if(processes, std::back_inserter(ours), descends_from_us);
    std::ranges::sort(ours, std::greater<>(), &TRunningProcess::ProcessId);
    return ours;
}

TEST(Glue, FindsTheTopProcessOfAProgramAndSignalsItAlone) {
    install_runapp_services({.process_list = own_processes});
    const std::string exe{
        trim(test::output_of({python, "-c", "import os, sys; print(os.path.realpath(sys.executable))"}))};
    const auto family = python_app(
        "import subprocess, sys, time\n"
        "child = subprocess.Popen([sys.executable, '-c', 'import time; time.sleep(99)', 'zorv-child'])\n"
        "print(child.pid, flush=True)\n"
        "time.sleep(99)");
    family->set_line_split(true);
    ASSERT_TRUE(family->run(true));
    ASSERT_TRUE(test::eventually([&] { return !family->stdout_rec().empty(); }));
    const auto child = static_cast<std::uint32_t>(std::stoul(family->stdout_rec()[0]));

    const auto glued = new_run_app_argv({});
    ASSERT_EQ(glued->try_glue(std::vector<std::string>{exe}, true, false, true), EAppGlueResult::glueresult_glued);
    EXPECT_EQ(glued->process_id(), family->process_id());
    EXPECT_EQ(glued->args().at(1), "-B");

    const auto itself = new_run_app_argv({exe, "-c", "import time; time.sleep(99)", "zorv-child"});
    ASSERT_EQ(itself->try_glue(false, true, true), EAppGlueResult::glueresult_glued);
    EXPECT_EQ(itself->process_id(), child);

    EXPECT_TRUE(glued->kill(3));
    family->WaitFor(0xFFFFFFFF);
    EXPECT_EQ(family->exit_code(), 128U + SIGKILL);
    EXPECT_TRUE(itself->is_running());
    EXPECT_TRUE(itself->kill(4));
    itself->WaitFor(0xFFFFFFFF);
    EXPECT_EQ(itself->exit_code(), 4U);

    const auto nobody = new_run_app_argv({"/nonexistent/zorv"});
    EXPECT_EQ(nobody->try_glue(true, false, true), EAppGlueResult::glueresult_appnotfound);
    EXPECT_EQ(nobody->state(), ERunAppState::runapp_ready);
    EXPECT_EQ(nobody->run_count(), 1U);
    EXPECT_EQ(nobody->try_glue(std::vector<std::string>{}, true, false, true), EAppGlueResult::glueresult_appnotfound);
}

TEST(Windows, CloseRequestsReachTheChildrensWindowsFirst) {
    std::mutex mutex;
    std::vector<std::uint64_t> closed;
    std::vector<std::uint32_t> asked_for;
    install_runapp_services({
        .process_list = own_processes,
        .windows_of =
            [&](std::span<const std::uint32_t> owners) {
                const std::scoped_lock lock(mutex);
                asked_for.assign(owners.begin(), owners.end());
                // The display lists the windows in an order of its own: here the process's before its child's.
                std::vector<TProcessWindow> windows;
                for (const std::uint32_t owner : owners) {
                    windows.insert(windows.begin(), {owner * 10ULL, owner});
                }
                return windows;
            },
        .request_close =
            [&](std::uint64_t window) {
                const std::scoped_lock lock(mutex);
                closed.push_back(window);
                return true;
            },
    });
    const auto app = new_run_app_argv({"sh", "-c", "sleep 99 & echo $!; wait"});
    app->set_line_split(true);
    ASSERT_TRUE(app->run(true));
    ASSERT_TRUE(test::eventually([&] { return !app->stdout_rec().empty(); }));
    const auto child = static_cast<std::uint32_t>(std::stoul(app->stdout_rec()[0]));
    // Only the closing messages have a counterpart, and each reaches every window.
    EXPECT_EQ(app->send_messages(std::vector<std::uint32_t>{16, 5, 2}, true, true), 4);
    {
        const std::scoped_lock lock(mutex);
        EXPECT_THAT(asked_for, ElementsAre(child, app->process_id()));
        EXPECT_THAT(closed,
                    ElementsAre(child * 10ULL, child * 10ULL, app->process_id() * 10ULL, app->process_id() * 10ULL));
    }
    EXPECT_TRUE(app->GenerateAltF4(false));
    EXPECT_TRUE(app->send_quit(false));
    EXPECT_EQ(app->send_messages(std::vector<std::uint32_t>{256}, false, false), 0);
    EXPECT_TRUE(app->kill(1));
    app->WaitFor(0xFFFFFFFF);
    EXPECT_FALSE(app->GenerateAltF4(true));
}

}  // namespace
}  // namespace zorv
