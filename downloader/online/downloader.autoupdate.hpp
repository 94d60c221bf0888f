#pragma once

// The update bundle the program uses: it also tells the update server which versions of the download engine, FFmpeg
// and the local proxy program are installed, remembers the engine's and FFmpeg's versions of the last check, and
// takes a changed engine or FFmpeg like a changed program under the rule "once a version".

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "downloader/online/network.auto_update.hpp"

namespace zorv {

/// The version and SHA-1 hash of an installed component.
struct TComponentVersion {
    std::string version;
    std::string sha1;
};

/// Where the bundle learns the installed components; each answers nothing when the component is missing.
struct TComponentProbe {
    std::function<std::optional<TComponentVersion>()> download_engine;
    std::function<std::optional<TComponentVersion>()> conversion_engine;
    std::function<std::optional<TComponentVersion>()> proxy_program;
};

/// The engine and FFmpeg as the engine driver locates them; the proxy program from `proxy_binary`, which answers its
/// executable's path (empty when there is none) and is expected to search for it first.
[[nodiscard]] TComponentProbe default_component_probe(std::function<std::string()> proxy_binary);

class TZorvDownloaderOnlineBundle final : public TOnlineBundle {
public:
    TZorvDownloaderOnlineBundle(std::shared_ptr<IExeVersion> exe, TServiceConfig services, TComponentProbe probe);

protected:
    bool init() override;
    bool must_check_update(TAutoUpdateRules rule, const TMemIni& state) override;
    void store_check_response(TMemIni& state) override;

private:
    TComponentProbe FProbe;
};

/// The process-wide bundle, made on the first call for `exe` with the configured services; later calls answer the
/// same bundle whatever they pass.
[[nodiscard]] std::shared_ptr<IOnlineBundle> GetZorvDownloaderBundle(std::shared_ptr<IExeVersion> exe,
                                                                     std::function<std::string()> proxy_binary);

}  // namespace zorv
