#include <utility>

#include "core/base/bytes.hpp"
#include "core/base/strings.hpp"
#include "core/os/os.runapp.hpp"
#include "core/path/path.utils.attributes.hpp"
#include "downloader/engine/driver/ydl_wrapper.command_line.hpp"
#include "downloader/engine/driver/ydl_wrapper.hpp"
#include "downloader/radar/radar.traffic.hpp"

namespace zorv {

namespace {

constexpr std::uint32_t reading_time_limit_ms = 60'000;

// One information run of the engine for a page: its options go to its standard input as it starts, and its dump is
// read once it has ended.
class TPageReadingRun final : public IAppStartStopSink {
public:
    TPageReadingRun(std::string options, std::function<void()> started, std::function<void(TPageMedia)> done)
        : Foptions(std::move(options)), Fstarted(std::move(started)), Fdone(std::move(done)) {}

    void OnAppStarting(const std::shared_ptr<IRunApp>&) override {}
    void OnAppStarted(const std::shared_ptr<IRunApp>& app) override {
        if (auto started = std::exchange(Fstarted, nullptr)) {
            started();
        }
        app->write_stdin(bytes_of(std::exchange(Foptions, {})));
        app->close_stdin();
    }
    void OnAppStopped(const std::shared_ptr<IRunApp>& app) override {
        TPageMedia media;
        if (app->exit_code() == 0) {
            media = media_of_information(join(app->stdout_rec_utf8(), "\n"));
        }
        if (auto done = std::exchange(Fdone, nullptr)) {
            done(std::move(media));
        }
    }

private:
    std::string Foptions;  // holds the page's cookies: never logged
    std::function<void()> Fstarted;
    std::function<void(TPageMedia)> Fdone;
};

}  // namespace

TPageReader engine_page_reader(const std::weak_ptr<IDownloadRepository>& repository) {
    return [repository](const std::string& url, const TRadarHeaders& headers, std::function<void()> started,
                        std::function<void(TPageMedia)> done) {
        const auto held = repository.lock();
        std::shared_ptr<IBinary> engine;
        const auto queue = held != nullptr ? held->getinfo_queue() : nullptr;
        if (queue == nullptr || !ydl_wrapper::get_download_engine(engine)) {
            done({});
            return;
        }
        TFullRequest request;
        request.init(url, headers, 0);
        request.origin = erequest_origin::request_origin_radar;
        request.credential = held->match_credential(url);
        const TEngineStdinOptions options =
            engine_stdin_options(request, {}, {}, [&held](std::string_view stored) -> std::optional<std::string> {
                std::string secret = held->decrypt_str(stored);
                return secret.empty() && !stored.empty() ? std::nullopt : std::optional(std::move(secret));
            });
        if (!options.error.empty()) {
            done({});
            return;
        }
        const std::string folder = held->working_folder();
        auto app = new_run_app_argv(engine_info_args(engine->fq_path(), {}, url), {},
                                    directory_exists(folder) ? folder : std::string());
        app->set_stderr_to_stdout(false);
        app->set_line_split(true);
        app->set_record_stdout(true);
        app->set_run_timeout(reading_time_limit_ms);
        app->set_end_with_owner(true);
        auto run = std::make_shared<TPageReadingRun>(options.text, std::move(started), done);
        app->register_sink(TRunAppSinks{nullptr, run, nullptr});
        // On the information queue, beside the rows' own readings and within their limit.
        if (queue->queue_job(app, nullptr, "radar page", 0, true) == nullptr) {
            done({});
        }
    };
}

}  // namespace zorv
