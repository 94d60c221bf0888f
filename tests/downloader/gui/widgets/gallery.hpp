#pragma once

// The frame of a gallery program, which draws windows into PNG files for looking at them in both themes and at any
// scale: `NAME OUTPUT_FOLDER THEME SCALE [MORE...]`. Without a display it draws offscreen.

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include <QApplication>
#include <QImage>

#include "downloader/gui/widgets/gui.theme.hpp"
#include "tests/support/qt_application.hpp"

namespace zorv::test {

struct Gallery {
    std::string folder;
    std::string suffix;  ///< "THEME_SCALE"

    /// Reads the arguments, makes the program's QApplication and sets the theme at the scale, without animations.
    /// Nothing, once `usage` is printed, when arguments are missing.
    static std::optional<Gallery> start(int argc, char** argv, std::string_view usage) {
        if (argc < 4) {
            std::fprintf(stderr, "usage: %.*s\n", static_cast<int>(usage.size()), usage.data());
            return std::nullopt;
        }
        theme().attach(qt_application());
        if (!theme().apply(argv[2])) {
            std::fprintf(stderr, "no theme is named %s\n", argv[2]);
            return std::nullopt;
        }
        theme().set_scale(std::atof(argv[3]));
        theme().set_animations_enabled(false);
        return Gallery{argv[1], std::string(argv[2]) + "_" + argv[3]};
    }

    /// Writes `image` as "OUTPUT_FOLDER/NAME_THEME_SCALE.png"; a failure is printed.
    void save(const QImage& image, std::string_view name) const {
        const std::string path = folder + "/" + std::string(name) + "_" + suffix + ".png";
        if (!image.save(QString::fromStdString(path))) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
        }
    }
};

}  // namespace zorv::test
