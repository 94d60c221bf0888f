#pragma once

// Texts between the program (UTF-8 in std::string) and Qt (QString).

#include <string>
#include <string_view>

#include <QString>

#include "core/base/core_interfaces.hpp"

namespace zorv {

/// UTF-8 text as Qt's.
[[nodiscard]] inline QString qt_text(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

/// Qt's text as UTF-8.
[[nodiscard]] inline std::string utf8_text(const QString& text) {
    return text.toStdString();
}

/// A fixed text of the program, translated, as Qt's. The texts collector finds the literals of these calls.
[[nodiscard]] inline QString tr_(std::string_view text) {
    return qt_text(translate(text));
}

}  // namespace zorv
