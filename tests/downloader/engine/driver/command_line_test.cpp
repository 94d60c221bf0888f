#include <gtest/gtest.h>

#include <algorithm>

#include "downloader/engine/driver/ydl_wrapper.command_line.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

bool has(const std::vector<std::string>& list, std::string_view item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

TEST(EngineCommandLine, AddressFollowsTheEndOfOptions) {
    const auto args = engine_info_args("yt-dlp", {}, "-x https://a.example/v");
    ASSERT_GE(args.size(), 2u);
    EXPECT_EQ(args[args.size() - 2], "--");
    EXPECT_EQ(args.back(), "-x https://a.example/v");
    EXPECT_TRUE(has(args, "--no-playlist"));
    EXPECT_FALSE(has(engine_info_args("yt-dlp", {"--yes-playlist"}, "u"), "--no-playlist"));
}

TEST(EngineCommandLine, ProgressDeltaOnlyWhenTheEngineKnowsIt) {
    EXPECT_FALSE(has(engine_download_args("e", "h", "1+2", "ffmpeg", false), "--progress-delta"));
    const auto args = engine_download_args("e", "h", "1+2", "ffmpeg", false);
    EXPECT_TRUE(has(args, "h.info"));
    EXPECT_TRUE(has(args, "h.%(ext)s"));
    EXPECT_TRUE(has(args, "--abort-on-unavailable-fragments"));
}

// The engine splits its configuration like a POSIX shell: Python's shlex gives the values back.
TEST(EngineCommandLine, StandardInputOptionsSplitBackToTheirValues) {
    TFullRequest request;
    request.url = "https://a.example/v";
    request.headers = "Referer:https://a.example/\r\nRange:bytes=0-999\r\nX-Quote:it's \"so\"\r\n";
    request.credential.credential_type = ECredentialType::ct_username_password;
    request.credential.username = "alice";
    request.credential.password = "stored";
    const TEngineStdinOptions options = engine_stdin_options(request, "h.cookies.txt", {}, [](std::string_view s) {
        return s == "stored" ? std::optional<std::string>("p'a ss$1") : std::nullopt;
    });
    ASSERT_TRUE(options.error.empty());
    const std::string split =
        test::python_output("import shlex,sys\nfor t in shlex.split(sys.stdin.read()): print(t)", {}, options.text);
    EXPECT_EQ(split,
              "--add-headers\nReferer:https://a.example/\n--add-headers\nX-Quote:it's \"so\"\n--username\nalice\n"
              "--password\np'a ss$1\n");
    EXPECT_EQ(options.names, (std::vector<std::string>{"--add-headers", "--add-headers", "--username", "--password"}));

    const TEngineStdinOptions broken =
        engine_stdin_options(request, {}, {}, [](std::string_view) { return std::nullopt; });
    EXPECT_TRUE(broken.auth_failure);
}

TEST(EngineCommandLine, BrowserCookiesAndMaskedUsers) {
    TFullRequest request;
    request.url = "u";
    EXPECT_EQ(engine_stdin_options(request, {}, "Firefox", {}).text, "--cookies-from-browser 'firefox'\n");
    request.credential.credential_type = ECredentialType::ct_cookies_from_browser;
    request.credential.cookies_browser = "whale";
    request.credential.browser_data_dir = "/p";
    EXPECT_EQ(engine_stdin_options(request, {}, "firefox", {}).text, "--cookies-from-browser 'chromium:/p'\n");
    EXPECT_EQ(mask_url_user("get https://bob:pw@h.example/x"), "get https://***@h.example/x");
}

}  // namespace
}  // namespace zorv
