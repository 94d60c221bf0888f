#define PCRE2_CODE_UNIT_WIDTH 8
#include <benchmark/benchmark.h>
#include <pcre2.h>

#include "core/base/strings.hpp"
#include "downloader/engine/driver/ydl_wrapper.extractors.hpp"
#include "downloader/gui/logic/url_regex.hpp"
#include "downloader/radar/SiteSpecifics.hpp"
#include "downloader/radar/radar.embed_patterns.hpp"
#include "downloader/radar/radar.traffic.hpp"
#include "downloader/settings/zorv_settings.declaration.hpp"
#include "tests/downloader/radar/radar_fixture.hpp"
#include "tests/support/locations.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

constexpr int exchanges = 1000;

// A browsing session's worth of stored exchanges: pages, scripts, pictures, player fragments and media files.
struct Session {
    std::vector<std::string> urls;
    std::string reply;
    Session() {
        std::vector<std::pair<std::uint32_t, std::vector<JsonObject>>> clients;
        const char* kinds[] = {"text/html; charset=utf-8", "application/javascript", "image/png", "video/mp4",
                               "application/json"};
        const char* hosts[] = {"www.news.example", "rr2---sn-x.googlevideo.com", "vimeo.com", "cdn.example",
                               "www.dailymotion.com"};
        for (int i = 0; i < exchanges; ++i) {
            const std::string host = hosts[i % 5];
            const std::string target = i % 5 == 2 ? "/" + std::to_string(100000 + i) : "/v/" + std::to_string(i);
            urls.push_back(std::string("https://").append(host).append(target));
            std::string request = "GET ";
            request.append(target).append(" HTTP/1.1\r\nHost: ").append(host);
            request.append(
                "\r\nUser-Agent: Bench/1\r\nAccept-Encoding: gzip\r\nCookie: a=b\r\n"
                "Referer: https://www.news.example/\r\n\r\n");
            std::string response = "HTTP/1.1 200 OK\r\nContent-Type: ";
            response.append(kinds[i % 5]).append("\r\nContent-Length: ");
            response.append(std::to_string(1000 + i * 100000)).append("\r\n\r\n");
            if (i % 10 == 0) {
                clients.emplace_back(static_cast<std::uint32_t>(i / 10 + 1), std::vector<JsonObject>{});
            }
            clients.back().second.push_back(
                test::stream_dump(static_cast<std::uint32_t>(i % 10 + 1), request, response, host + ":443"));
        }
        reply = test::clients_reply(clients);
    }
};

const Session& session() {
    static const Session made;
    return made;
}

void classify_ours(benchmark::State& state) {
    const Session& traffic = session();
    const test::Sandbox home("bench");
    auto settings = TAppSettings::create();
    settings->build_settings(home.path(".config/bench/settings.json"), declare_downloader_settings);
    if (!settings->wait_settings_loaded(10'000)) {
        state.SkipWithError("the settings did not load");
    }
    const auto rules = create_site_rules(std::weak_ptr<IUrlDigger>(), settings);
    (void)url_has_extractor(traffic.urls.front());
    tproxy_command_header reply;
    reply.op_result = static_cast<std::uint8_t>(eproxy_api_result::proxy_api_success);
    std::size_t items = 0;
    for ([[maybe_unused]] auto _ : state) {
        TRadarTraffic classifier(TRadarTrafficServices{settings, rules,
                                                       [](std::string_view url) { return url_has_extractor(url); },
                                                       nullptr, nullptr, url_regex::expression(), nullptr});
        items = classifier.classify_traffic(reply, bytes_of(traffic.reply)).items.size();
    }
    state.counters["items"] = static_cast<double>(items);
    state.SetLabel("1.0");
}

// The engine's own address matching over the same addresses, its expressions compiled before the clock starts.
void classify_engine(benchmark::State& state) {
    const std::string script = R"(
import sys, time
from yt_dlp.extractor import gen_extractor_classes
urls = sys.stdin.read().split()
extractors = [e for e in gen_extractor_classes() if e.ie_key() != "Generic"]
for e in extractors:
    e.suitable(urls[0])
start = time.perf_counter()
found = sum(1 for u in urls if any(e.suitable(u) for e in extractors))
print(time.perf_counter() - start)
)";
    for ([[maybe_unused]] auto _ : state) {
        const std::string seconds =
            test::output_of({test::python, "-W", "ignore", "-c", script}, join(session().urls, "\n"));
        state.SetIterationTime(parse_double(trim(seconds)).value_or(0));
    }
}

BENCHMARK(classify_ours)->Name("classify 1000 exchanges/zorv")->Unit(benchmark::kMillisecond);
BENCHMARK(classify_engine)
    ->Name("classify 1000 exchanges/engine")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

// A 4 MiB page without a player: every expression reads all of it.
const std::string& page() {
    static const std::string text = [] {
        std::string made = "<!doctype html><html><head><title>News</title></head><body>";
        for (int i = 0; made.size() < 4 * 1024 * 1024; ++i) {
            made += "<div class=\"item\"><a href=\"/story/" + std::to_string(i) +
                    "\">Story</a><p>Plain words about a clip, an iframe and a player.</p><img src=\"/p/" +
                    std::to_string(i) + ".jpg\"></div>\n";
        }
        return made + "</body></html>";
    }();
    return text;
}

void embed_ours(benchmark::State& state) {
    (void)embed_patterns();
    for ([[maybe_unused]] auto _ : state) {
        benchmark::DoNotOptimize(page_has_player(page()));
    }
    state.counters["expressions"] = static_cast<double>(embed_patterns().size());
    state.SetLabel("4.0");
}

void embed_pcre2(benchmark::State& state) {
    std::vector<pcre2_code*> codes;
    for (std::string_view text : embed_pattern_texts()) {
        int error = 0;
        PCRE2_SIZE offset = 0;
        pcre2_code* code =
            pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, &error, &offset, nullptr);
        if (code != nullptr) {
            pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
            codes.push_back(code);
        }
    }
    pcre2_match_data* match = pcre2_match_data_create(64, nullptr);
    const std::string& text = page();
    for ([[maybe_unused]] auto _ : state) {
        bool found = false;
        for (pcre2_code* code : codes) {
            found = found || pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, match,
                                         nullptr) >= 0;
        }
        benchmark::DoNotOptimize(found);
    }
    pcre2_match_data_free(match);
    for (pcre2_code* code : codes) {
        pcre2_code_free(code);
    }
}

BENCHMARK(embed_ours)->Name("embed patterns over 4 MiB/zorv")->Unit(benchmark::kMillisecond);
BENCHMARK(embed_pcre2)->Name("embed patterns over 4 MiB/pcre2")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zorv
