#include "downloader/online/downloader.autoupdate.hpp"

#include "core/os/os.runapp.binary.hpp"
#include "core/os/os.utils.version.hpp"
#include "downloader/engine/driver/ydl_wrapper.hpp"

namespace zorv {
namespace {

constexpr std::string_view engine_section = "Engine";

std::optional<TComponentVersion> version_of(const std::shared_ptr<IBinary>& binary) {
    if (!binary || !binary->available())
        return std::nullopt;
    return TComponentVersion{binary->version(), binary->SHA1hash()};
}

}  // namespace

TComponentProbe default_component_probe(std::function<std::string()> proxy_binary) {
    TComponentProbe probe;
    probe.download_engine = [] {
        (void)ydl_wrapper::locate_engines(false);
        std::shared_ptr<IBinary> engine;
        return ydl_wrapper::get_download_engine(engine) ? version_of(engine) : std::nullopt;
    };
    probe.conversion_engine = [] {
        std::shared_ptr<IBinary> ffmpeg;
        return ydl_wrapper::get_conversion_engine(ffmpeg) ? version_of(ffmpeg) : std::nullopt;
    };
    probe.proxy_program = [proxy_binary = std::move(proxy_binary)]() -> std::optional<TComponentVersion> {
        const std::string path = proxy_binary ? proxy_binary() : std::string();
        if (path.empty())
            return std::nullopt;
        // The version recorded in the executable, never by running it.
        const std::shared_ptr<IExeVersion> exe = get_exe_version(0, path, ETargetPlatform::targetplatform_linux64);
        if (!exe || exe->Version().empty())
            return std::nullopt;
        return TComponentVersion{exe->Version(), exe->Hash()};
    };
    return probe;
}

TZorvDownloaderOnlineBundle::TZorvDownloaderOnlineBundle(std::shared_ptr<IExeVersion> exe, TServiceConfig services,
                                                         TComponentProbe probe)
    : TOnlineBundle(std::move(exe), std::move(services)), FProbe(std::move(probe)) {}

bool TZorvDownloaderOnlineBundle::init() {
    if (!TOnlineBundle::init())
        return false;
    const auto add = [this](const std::function<std::optional<TComponentVersion>()>& source, std::string_view v_key,
                            std::string_view h_key) {
        std::optional<TComponentVersion> found;
        try {
            if (source)
                found = source();
        } catch (...) {
            found.reset();
        }
        const bool usable = found && !found->version.empty();
        online_request()->SetPostParam(v_key, usable ? found->version : "0", true, EEncodingFormat::EF_URL);
        online_request()->SetPostParam(h_key, usable && !found->sha1.empty() ? found->sha1 : "0", true,
                                       EEncodingFormat::EF_URL);
    };
    add(FProbe.download_engine, "ydlp_v", "ydlp_h");
    add(FProbe.conversion_engine, "ffm6_v", "ffm6_h");
    add(FProbe.proxy_program, "lumo_v", "lumo_h");
    online_request()->SetPostParam("vcr_v", "0", true, EEncodingFormat::EF_URL);
    return true;
}

bool TZorvDownloaderOnlineBundle::must_check_update(TAutoUpdateRules rule, const TMemIni& state) {
    if (TOnlineBundle::must_check_update(rule, state))
        return true;
    if (rule != TAutoUpdateRules::UpdateRule_OnceAVersion || !online_request())
        return false;
    const INetRequest& request = *online_request();
    return state.read(engine_section, "ydlp_v", "-") != request.GetPostValue("ydlp_v", "") ||
           state.read(engine_section, "ffm6_v", "-") != request.GetPostValue("ffm6_v", "");
}

void TZorvDownloaderOnlineBundle::store_check_response(TMemIni& state) {
    TOnlineBundle::store_check_response(state);
    if (!online_request())
        return;
    state.write(engine_section, "ydlp_v", online_request()->GetPostValue("ydlp_v", ""));
    state.write(engine_section, "ffm6_v", online_request()->GetPostValue("ffm6_v", ""));
}

std::shared_ptr<IOnlineBundle> GetZorvDownloaderBundle(std::shared_ptr<IExeVersion> exe,
                                                       std::function<std::string()> proxy_binary) {
    return online_bundle_instance([&]() -> std::shared_ptr<IOnlineBundle> {
        return std::make_shared<TZorvDownloaderOnlineBundle>(std::move(exe), load_service_config(),
                                                             default_component_probe(std::move(proxy_binary)));
    });
}

}  // namespace zorv
