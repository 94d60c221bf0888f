#include "downloader/gui/logic/appsettings.folder_check.hpp"

#include "core/base/core_interfaces.hpp"
#include "core/base/strings.hpp"
#include "core/path/path.utils.information.hpp"
#include "core/path/path.utils.known_folders.hpp"
#include "core/path/path.utils.touch.hpp"
#include "core/text/strings.encoding.html.hpp"

namespace zorv {

TFolderCheck check_writable_folder(std::string_view text) {
    using enum EAppSettingAcceptState;
    const std::string path = expand_path_variables(trim(text), true);
    if (path.empty()) {
        return {translate("<b>Note</b>: A path to a writable directory must be set."), acceptstate_error, false};
    }
    const std::string cannot_create = translate(
        "<span style=\"color:Red; font-weight: bold;\">Error:</span>Cannot create file(s) in this directory.");
    const std::uint8_t status = path_status(path);
    if ((status & path_status_bits::folder) != 0) {
        if ((status & path_status_bits::writable) == 0) {
            return {cannot_create, acceptstate_error, false};
        }
        std::string folder = path;
        const ETouchResult result = touch_directory(folder, {}, 0);
        if (result == ETouchResult::TOUCH_OK) {
            return {
                translate_fmt("<span style=\"color:MediumSpringGreen; font-weight: bold;\">Ok:</span> \"%s\" can be "
                              "used.",
                              html_encode(path)),
                acceptstate_ok, false};
        }
        return {cannot_create, acceptstate_error, result == ETouchResult::TOUCH_ACCESS_DENIED};
    }
    if ((status & path_status_bits::file) != 0) {
        return {translate(
                    "<span style=\"color:Red; font-weight: bold;\">Error:</span>This path points to an existing file."),
                acceptstate_error, false};
    }
    return {translate_fmt("<b>Note</b>: Directory <a style=\"color:MediumBlue; font-weight: bold;\">\"%s\"</a> don't "
                          "exist, it will be created.",
                          html_encode(path)),
            acceptstate_warn, false};
}

}  // namespace zorv
