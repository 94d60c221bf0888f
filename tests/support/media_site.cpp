#include "tests/support/media_site.hpp"

#include <filesystem>

#include "core/platform/whole_file.hpp"

namespace zorv::test {
namespace {

std::string copy_site(const std::string& folder) {
    std::filesystem::copy(build_dir + "/tests/site", folder, std::filesystem::copy_options::recursive);
    return folder;
}

}  // namespace

MediaSite::MediaSite(const Sandbox& sandbox)
    : folder_(copy_site(sandbox.root() + "/site")),
      server_({python, "-B", source_dir + "/tests/support/site/serve.py", folder_}) {}

std::string MediaSite::requests() const {
    return read_file(file("requests.log")).value_or("");
}

}  // namespace zorv::test
