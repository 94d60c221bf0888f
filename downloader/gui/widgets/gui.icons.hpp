#pragma once

// The program's one icon family: simple line pictures built into the program (data/icons), drawn in a colour of the
// current theme. Pictures with their own colours (the logo) keep them.

#include <string_view>

#include <QColor>
#include <QIcon>
#include <QPixmap>

#include "downloader/gui/widgets/gui.theme.hpp"

namespace zorv {

/// The icon `name` (the file name under data/icons without ".svg") in `role`'s colour of the theme in use when it is
/// drawn (muted when disabled), at any size: an icon made before a change of theme follows it. An unknown name gives
/// a null icon.
[[nodiscard]] QIcon themed_icon(std::string_view name, EThemeColor role = EThemeColor::text);
/// One picture of `name`, `size` device-independent pixels square, drawn for `device_ratio`.
[[nodiscard]] QPixmap themed_pixmap(std::string_view name, int size, EThemeColor role = EThemeColor::text,
                                    qreal device_ratio = 1.0);
/// The same in a colour of its own.
[[nodiscard]] QPixmap themed_pixmap(std::string_view name, int size, const QColor& colour, qreal device_ratio = 1.0);
/// True when the program carries a picture of that name.
[[nodiscard]] bool has_icon(std::string_view name);

}  // namespace zorv
