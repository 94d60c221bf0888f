#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>

#include "core/base/strings.hpp"
#include "core/platform/spawn.hpp"
#include "downloader/engine/driver/cookies_dict.browser.hpp"
#include "downloader/engine/driver/ydl_wrapper.hpp"
#include "downloader/engine/model/cookies_dict.netscape_file.hpp"
#include "tests/support/media_site.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

TEST(BrowserCookies, OnlyTheHostsCookiesAreKept) {
    auto cookie = [](std::string domain) {
        TBrowserCookie c;
        c.name = "n";
        c.value = domain;
        c.domain = std::move(domain);
        c.path = "/";
        return c;
    };
    const std::vector<TBrowserCookie> jar{cookie("example.com"), cookie(".example.com"), cookie("www.example.com"),
                                          cookie(".ample.com"), cookie("other.org")};
    const struct {
        std::string host;
        std::vector<std::string> kept;
    } cases[] = {
        {"example.com", {"example.com", ".example.com"}},
        {"www.Example.com", {".example.com", "www.example.com"}},
        {"a.b.example.com", {".example.com"}},
        {"myexample.com", {}},
        {"org", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> kept;
        for (const TBrowserCookie& k : cookies_for_host(jar, c.host)) {
            kept.push_back(k.value);
        }
        EXPECT_EQ(kept, c.kept) << c.host;
    }
}

TEST(BrowserCookies, FileReadsBackInPython) {
    test::Sandbox sandbox;
    TBrowserCookie session{"sid", "a b=c", "127.0.0.1", "/", 0, false, true};
    TBrowserCookie wide{"lang", "fr", ".example.com", "/docs", 4102444800, true, false};
    const std::string path = sandbox.write("jar.txt", netscape_cookie_text({session, wide}));
    EXPECT_TRUE(is_netscape_cookies_file(path));
    const std::string seen = test::python_output(R"(
import http.cookiejar, sys
jar = http.cookiejar.MozillaCookieJar()
jar.load(sys.argv[1], ignore_discard=True, ignore_expires=True)
for c in sorted(jar, key=lambda c: c.name):
    print(c.domain, c.path, c.secure, c.expires, c.name, c.value, sep="|")
)",
                                                 {path});
    EXPECT_EQ(seen, ".example.com|/docs|True|4102444800|lang|fr\n127.0.0.1|/|False|None|sid|a b=c\n");
}

// A page that sets a lasting cookie and then asks for /seen, which prints the cookie it came with.
constexpr std::string_view cookie_page = R"(
import http.server, sys
class Page(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path == "/seen":
            open(sys.argv[1], "a").write(self.headers.get("Cookie", "") + "\n")
            body = b"ok"
            self.send_response(200)
        else:
            body = b"<html><body><img src='/seen'></body></html>"
            self.send_response(200)
            self.send_header("Set-Cookie", "sid=s3cret; Max-Age=3600; Path=/")
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Page)
print(server.server_address[1], flush=True)
server.serve_forever()
)";

class ChromiumCookies : public ::testing::Test {
protected:
    ChromiumCookies() : site(sandbox), page({"python3", sandbox.write("page.py", cookie_page), sandbox.path("seen")}) {
        item.browser_name = "chromium";
        item.browser_path_list = {"/usr/bin/chromium"};
        item.use_remote = true;
        item.remote_debug_port = test::free_port();
        item.remote_debug_url = "http://localhost:%d/json/version";
        item.user_data_dir = sandbox.path("profile");
        request.request_url = site.url("cookie/clip.mp4");
        request.cookie_file = sandbox.path("work/H.cookies.txt");
        request.extra_args = headless;
        std::filesystem::create_directories(sandbox.path("work"));
    }

    std::optional<ChildProcess> browser(bool with_port, const std::string& address) {
        std::vector<std::string> args{"/usr/bin/chromium", "--user-data-dir=" + item.user_data_dir};
        if (with_port) {
            args.push_back("--remote-debugging-port=" + std::to_string(item.remote_debug_port));
        }
        args.insert(args.end(), headless.begin(), headless.end());
        args.push_back(address);
        std::optional<ChildProcess> child = ChildProcess::spawn({.arguments = args});
        EXPECT_TRUE(child.has_value());
        return child;
    }

    // Runs the browser on the page until the page has had its cookie back.
    std::optional<ChildProcess> open_page() {
        std::optional<ChildProcess> child = browser(true, page.url(""));
        EXPECT_TRUE(test::eventually([&] {
            return std::filesystem::exists(sandbox.path("seen")) &&
                   sandbox.read("seen").find("sid=s3cret") != std::string::npos;
        }));
        return child;
    }

    // The engine downloads the cookie-guarded file with the cookies read.
    void engine_gets_the_file() {
        test::output_of({"yt-dlp", "--ignore-config", "--no-colors", "--cookies", request.cookie_file, "-o",
                         sandbox.path("work/out.%(ext)s"), "--", site.url("cookie/clip.mp4")});
        EXPECT_GT(std::filesystem::file_size(sandbox.path("work/out.mp4")), 10'000u);
    }

    // A repository whose jobs read the fixture's browser once the engine could not read its cookie files.
    std::shared_ptr<IDownloadRepository> repository_on_browser(TBrowserCookieHandling handling = {}) {
        ydl_wrapper::locate_engines(false);
        auto repository = ydl_wrapper::get_download_repository(false);
        repository->set_working_folder(sandbox.make_folder("jobs"));
        repository->set_final_folder(sandbox.make_folder("Videos"));
        repository->set_cookie_from_browser("chrome");
        handling.find_browser = [item = item](std::string_view name) {
            return name == "chrome" ? std::optional<Tydl_browser_item>(item) : std::nullopt;
        };
        handling.extra_args = headless;
        repository->set_browser_cookie_handling(handling);
        return repository;
    }

    const std::vector<std::string> headless{"--headless=new",        "--no-sandbox",   "--no-first-run",
                                            "--disable-gpu",         "--disable-sync", "--no-default-browser-check",
                                            "--password-store=basic"};
    test::Sandbox sandbox;
    test::MediaSite site;
    test::LocalServer page;
    Tydl_browser_item item;
    TBrowserCookieRequest request;
};

TEST_F(ChromiumCookies, RunningBrowserWithItsPortHandsOverAndCloses) {
    std::optional<ChildProcess> browser = open_page();
    const TBrowserCookieResult result = read_browser_cookies(item, request);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_FALSE(result.browser_started);
    EXPECT_EQ(result.cookie_count, 1u);
    EXPECT_NE(sandbox.read("work/H.cookies.txt").find("127.0.0.1\tFALSE\t/\tFALSE\t"), std::string::npos);
    EXPECT_EQ(std::filesystem::status(request.cookie_file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_TRUE(browser->wait(std::chrono::seconds(60)).has_value());  // Browser.close ended it
    engine_gets_the_file();

    // Not running now: the browser is started on the profile, which kept the lasting cookie.
    std::filesystem::remove(request.cookie_file);
    const TBrowserCookieResult again = read_browser_cookies(item, request);
    ASSERT_TRUE(again.ok) << again.error;
    EXPECT_TRUE(again.browser_started);
    EXPECT_NE(sandbox.read("work/H.cookies.txt").find("\tsid\ts3cret"), std::string::npos);
}

TEST_F(ChromiumCookies, BrowserWithoutPortIsEndedOnlyWhenTheUserAgrees) {
    // The profile keeps the page's cookie once the browser has closed.
    std::optional<ChildProcess> first = open_page();
    ASSERT_TRUE(read_browser_cookies(item, request).ok);
    ASSERT_TRUE(first->wait(std::chrono::seconds(60)).has_value());
    std::filesystem::remove(request.cookie_file);

    std::optional<ChildProcess> browser = this->browser(false, "about:blank");
    ASSERT_TRUE(test::eventually([&] { return std::filesystem::is_symlink(item.user_data_dir + "/SingletonLock"); }));
    int asked = 0;
    request.confirm_close = [&](const Tydl_browser_item&) { return ++asked > 1; };
    const TBrowserCookieResult refused = read_browser_cookies(item, request);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(std::filesystem::exists(request.cookie_file));

    const TBrowserCookieResult agreed = read_browser_cookies(item, request);
    ASSERT_TRUE(agreed.ok) << agreed.error;
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(agreed.browser_started);
    EXPECT_TRUE(browser->wait(std::chrono::seconds(60)).has_value());
    engine_gets_the_file();
}

TEST_F(ChromiumCookies, JobReadsTheBrowserWhenTheEngineCannot) {
    std::optional<ChildProcess> first = open_page();
    ASSERT_TRUE(read_browser_cookies(item, request).ok);
    ASSERT_TRUE(first->wait(std::chrono::seconds(60)).has_value());

    // The engine finds no cookie files of this browser in the home folder and fails; the job then starts the browser.
    auto repository = repository_on_browser();
    TFullRequest address;
    address.url = site.url("cookie/clip.mp4");
    bool created = false;
    auto job = repository->create_downloader(address, created);
    ASSERT_TRUE(job->fetch_info());
    ASSERT_TRUE(
        test::eventually([&] { return job->state() == eydl_state::yst_info_avail || is_error_state(job->state()); },
                         std::chrono::seconds(120)));
    ASSERT_EQ(job->state(), eydl_state::yst_info_avail) << job->message();
    std::string log;
    for (const TrawLogEntry& line : job->raw_log()) {
        log += line.txt + "\n";
    }
    EXPECT_NE(log.find("cookies database"), std::string::npos) << log;
    EXPECT_TRUE(std::filesystem::exists(sandbox.path("jobs/" + job->url_hash() + ".cookies.txt")));
    ASSERT_TRUE(job->start());
    ASSERT_TRUE(
        test::eventually([&] { return job->state() == eydl_state::yst_finishing || is_error_state(job->state()); },
                         std::chrono::seconds(120)));
    ASSERT_EQ(job->state(), eydl_state::yst_finishing) << job->message();
    ASSERT_TRUE(job->finish({}, false));
    EXPECT_GT(std::filesystem::file_size(job->progress().final_fqpath), 10'000u);
}

TEST_F(ChromiumCookies, JobRemovedWhileItsBrowserIsReadGoesWithAllItsFiles) {
    std::optional<ChildProcess> first = open_page();
    ASSERT_TRUE(read_browser_cookies(item, request).ok);
    ASSERT_TRUE(first->wait(std::chrono::seconds(60)).has_value());
    std::optional<ChildProcess> browser = this->browser(false, "about:blank");
    ASSERT_TRUE(test::eventually([&] { return std::filesystem::is_symlink(item.user_data_dir + "/SingletonLock"); }));

    // The user answers the question to end the browser only once the job is removed; the read then goes on, and the
    // job's last reference goes with it.
    std::promise<void> removed;
    const auto asked = std::make_shared<std::atomic<bool>>(false);
    TBrowserCookieHandling handling;
    handling.confirm_close = [asked, answer = removed.get_future().share()](const Tydl_browser_item&) {
        *asked = true;
        answer.wait();
        return true;
    };
    auto repository = repository_on_browser(handling);
    TFullRequest address;
    address.url = site.url("cookie/clip.mp4");
    bool created = false;
    std::shared_ptr<Ivideo_downloader> job = repository->create_downloader(address, created);
    ASSERT_TRUE(job->fetch_info());
    ASSERT_TRUE(test::eventually([&] { return asked->load(); }, std::chrono::seconds(120))) << job->message();
    ASSERT_TRUE(repository->remove(job));
    const std::weak_ptr<Ivideo_downloader> gone = job;
    job.reset();
    EXPECT_FALSE(gone.expired());
    removed.set_value();

    ASSERT_TRUE(test::eventually([&] { return gone.expired(); }, std::chrono::seconds(120)));
    EXPECT_TRUE(browser->wait(std::chrono::seconds(60)).has_value());
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(sandbox.path("jobs"))) {
        left.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{});
}

}  // namespace
}  // namespace zorv
