#pragma once

// A translation as a translator puts it into the language folder: the data and meta files of one language, each
// text under the MD5 of its original's lines.

#include <string>
#include <utility>
#include <vector>

#include <QCryptographicHash>
#include <QString>

#include "downloader/gui/logic/gui.form_language.hpp"
#include "tests/support/sandbox.hpp"

namespace zorv::test {

inline std::string json_text(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    return quoted + "\"";
}

/// Writes `texts` (original, translated) as the French translation of the program into `translation_folder()`.
inline void write_translation(const Sandbox& home, const std::vector<std::pair<std::string, std::string>>& texts) {
    std::string data = R"({"zorv_type": "translation_data", "chan": "", "tx": [)";
    for (const auto& [original, translated] : texts) {
        const QByteArray joined = QString::fromStdString(original).remove('\n').toUtf8();
        const std::string id = QCryptographicHash::hash(joined, QCryptographicHash::Md5).toHex().toStdString();
        std::string lines;
        for (const QString& line : QString::fromStdString(translated).split('\n')) {
            lines += (lines.empty() ? "" : ", ") + json_text(line.toStdString());
        }
        data.append(data.back() == '[' ? "" : ", ").append(R"({"otid": ")").append(id);
        data.append(R"(", "revn": 1766880000, "trad": [)").append(lines).append("]}");
    }
    data += "]}";
    const std::string folder = translation_folder();
    home.write(folder.substr(home.home().size() + 1) + "/Zorv Downloader 6_fr-FR_data.json", data);
    home.write(folder.substr(home.home().size() + 1) + "/Zorv Downloader 6_fr-FR_meta.json",
               R"({"zorv_type": "translation_meta", "revn": 1766880000, "locale": "fr-FR", "lb": "\n", )"
               R"("sname": "Zorv Downloader 6", "tx_count": )" +
                   std::to_string(texts.size()) + R"(, "infos": ["translator_name", "Test"]})");
}

}  // namespace zorv::test
