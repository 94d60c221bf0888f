// The build tool that collects the originals has none of its own.
#include "downloader/localisation/localisation.originals.hpp"

const std::string_view zorv::embedded_originals_json = {};
