#pragma once

// The download engine's model: every record and pure function around the engine and FFmpeg. Include the narrow
// header of what you use; this one brings them all.

#include <memory>

#include "downloader/engine/model/FFmpeg.executable.hpp"
#include "downloader/engine/model/cookies_dict.netscape_file.hpp"
#include "downloader/engine/model/ydl_interfaces.browsers.hpp"
#include "downloader/engine/model/ydl_interfaces.conversion.hpp"
#include "downloader/engine/model/ydl_interfaces.credentials.hpp"
#include "downloader/engine/model/ydl_interfaces.media_info.hpp"
#include "downloader/engine/model/ydl_interfaces.request.hpp"
#include "downloader/engine/model/ydl_interfaces.states.hpp"
#include "downloader/engine/model/ydl_interfaces.subtitles.hpp"

namespace zorv {

// The engine driver and the repository define these; the model only refers to them.
class Ivideo_downloader;
class IDownloadRepository;
class IYdl_NotificationClient;
class IMediaDownloaderClient;

}  // namespace zorv
