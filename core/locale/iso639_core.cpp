#include "core/locale/iso639_core.hpp"

#include <fmt/format.h>

#include <array>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "core/base/strings.hpp"
#include "core/base/unicode.hpp"

namespace zorv {
namespace {

// iso639_2, iso639_1, eng_name, win_id, oem_cp, win_cp, mac_cp, from_const, L1, L2. Identifiers 147 to 153 are the
// table's own, numbered on from the primary language identifiers.
const std::array<tiso639_codes, 130> conversion_table = {{
    {"afr", "af", "Afrikaans", 1078, 850, 1252, 10000, true, 7200, 10300},                // 0
    {"amh", "am", "Amharic", 1118, 1, 0, 2, true, 32400, 25100},                          // 1
    {"ara", "ar", "Arabic", 1025, 720, 1256, 10004, true, 71010, 274200},                 // 2
    {"asm", "as", "Assamese", 1101, 1, 0, 2, true, 0, 0},                                 // 3
    {"aze", "az", "Azerbaijani (Cyrillic)", 1068, 866, 1251, 10007, true, 0, 0},          // 4
    {"bak", "ba", "Bashkir", 1133, 866, 1251, 10007, true, 0, 0},                         // 5
    {"bel", "be", "Belarusian", 1059, 866, 1251, 10007, true, 0, 0},                      // 6
    {"bul", "bg", "Bulgarian", 1026, 866, 1251, 10007, true, 0, 0},                       // 7
    {"ben", "bn", "Bangla", 1093, 1, 0, 2, true, 233700, 39000},                          // 8
    {"bod", "bo", "Tibetan", 1105, 1, 0, 2, true, 0, 0},                                  // 9
    {"bre", "br", "Breton", 1150, 850, 1252, 10000, true, 0, 0},                          // 10
    {"bos", "bs", "Bosnian (Cyrillic)", 5146, 855, 1251, 10082, true, 0, 0},              // 11
    {"cat", "ca", "Catalan", 1027, 850, 1252, 10000, true, 0, 0},                         // 12
    {"cos", "co", "Corsican", 1155, 850, 1252, 10000, true, 0, 0},                        // 13
    {"ces", "cs", "Czech", 1029, 852, 1250, 10029, true, 0, 0},                           // 14
    {"cym", "cy", "Welsh", 1106, 850, 1252, 10000, true, 0, 0},                           // 15
    {"dan", "da", "Danish", 1030, 850, 1252, 10000, true, 0, 0},                          // 16
    {"deu", "de", "German", 1031, 850, 1252, 10000, true, 75600, 59100},                  // 17
    {"div", "dv", "Divehi", 1125, 1, 0, 2, true, 0, 0},                                   // 18
    {"dzo", "dz", "Dzongkha", 3153, 1, 0, 2, true, 0, 0},                                 // 19
    {"ell", "el", "Greek", 1032, 737, 1253, 10006, true, 0, 0},                           // 20
    {"eng", "en", "English", 1033, 850, 1252, 10000, true, 372900, 1080000},              // 21
    {"spa", "es", "Spanish", 1034, 850, 1252, 10000, true, 474700, 73600},                // 22
    {"est", "et", "Estonian", 1061, 775, 1257, 10029, true, 0, 0},                        // 23
    {"eus", "eu", "Basque", 1069, 850, 1252, 2, true, 0, 0},                              // 24
    {"fas", "fa", "Persian", 1065, 720, 1256, 10004, true, 56400, 21000},                 // 25
    {"ful", "ff", "Fulah (Latin)", 1127, 850, 1252, 10000, true, 0, 0},                   // 26
    {"fin", "fi", "Finnish", 1035, 850, 1252, 10000, true, 0, 0},                         // 27
    {"fao", "fo", "Faroese", 1080, 850, 1252, 10079, true, 0, 0},                         // 28
    {"fra", "fr", "French", 1036, 850, 1252, 10000, true, 79900, 194200},                 // 29
    {"fry", "fy", "Western Frisian", 1122, 850, 1252, 10000, true, 0, 0},                 // 30
    {"gle", "ga", "Irish", 2108, 850, 1252, 10000, true, 0, 0},                           // 31
    {"gla", "gd", "Scottish Gaelic", 1169, 850, 1252, 10000, true, 0, 0},                 // 32
    {"glg", "gl", "Galician", 1110, 850, 1252, 10000, true, 0, 0},                        // 33
    {"grn", "gn", "Guarani", 1140, 850, 1252, 10000, true, 0, 0},                         // 34
    {"guj", "gu", "Gujarati", 1095, 1, 0, 2, true, 57000, 5000},                          // 35
    {"hau", "ha", "Hausa (Latin)", 1128, 437, 1252, 10000, true, 50800, 26300},           // 36
    {"heb", "he", "Hebrew", 1037, 862, 1255, 10005, true, 0, 0},                          // 37
    {"hin", "hi", "Hindi", 1081, 1, 0, 2, true, 343300, 258300},                          // 38
    {"hrv", "hr", "Croatian", 1050, 852, 1250, 10082, true, 0, 0},                        // 39
    {"hun", "hu", "Hungarian", 1038, 852, 1250, 10029, true, 0, 0},                       // 40
    {"hye", "hy", "Armenian", 1067, 1, 0, 2, true, 0, 0},                                 // 41
    {"ind", "id", "Indonesian", 1057, 850, 1252, 10000, true, 43600, 155400},             // 42
    {"ibo", "ig", "Igbo", 1136, 437, 1252, 10000, true, 0, 0},                            // 43
    {"iii", "ii", "Yi", 1144, 1, 0, 2, true, 0, 0},                                       // 44
    {"isl", "is", "Icelandic", 1039, 850, 1252, 10079, true, 0, 0},                       // 45
    {"ita", "it", "Italian", 1040, 850, 1252, 10000, true, 64800, 3100},                  // 46
    {"iku", "iu", "Inuktitut (Syllabics)", 1117, 1, 0, 2, true, 0, 0},                    // 47
    {"jpn", "ja", "Japanese", 1041, 932, 932, 10001, true, 125300, 100},                  // 48
    {"kat", "ka", "Georgian", 1079, 1, 0, 2, true, 0, 0},                                 // 49
    {"kaz", "kk", "Kazakh", 1087, 1, 0, 2, true, 0, 0},                                   // 50
    {"kal", "kl", "Kalaallisut", 1135, 850, 1252, 10000, true, 0, 0},                     // 51
    {"khm", "km", "Khmer", 1107, 1, 0, 2, true, 0, 0},                                    // 52
    {"kan", "kn", "Kannada", 1099, 1, 0, 2, true, 48600, 15400},                          // 53
    {"kor", "ko", "Korean", 1042, 949, 949, 10003, true, 81700, 100},                     // 54
    {"kau", "kr", "Kanuri", 1137, 850, 1252, 10000, true, 0, 0},                          // 55
    {"kas", "ks", "Kashmiri (Devanagari)", 2144, 1, 0, 2, true, 0, 0},                    // 56
    {"kur", "ku", "Central Kurdish", 1170, 720, 1256, 10004, true, 0, 0},                 // 57
    {"kir", "ky", "Kyrgyz", 1088, 866, 1251, 10007, true, 0, 0},                          // 58
    {"lat", "la", "Latin", 1142, 437, 1252, 10000, true, 0, 0},                           // 59
    {"ltz", "lb", "Luxembourgish", 1134, 850, 1252, 10000, true, 0, 0},                   // 60
    {"lao", "lo", "Lao", 1108, 1, 0, 2, true, 0, 0},                                      // 61
    {"lit", "lt", "Lithuanian", 1063, 775, 1257, 10029, true, 0, 0},                      // 62
    {"lav", "lv", "Latvian", 1062, 775, 1257, 10029, true, 0, 0},                         // 63
    {"mri", "mi", "Maori", 1153, 1, 0, 2, true, 0, 0},                                    // 64
    {"mkd", "mk", "Macedonian", 1071, 866, 1251, 10007, true, 0, 0},                      // 65
    {"mal", "ml", "Malayalam", 1100, 1, 0, 2, true, 0, 0},                                // 66
    {"mon", "mn", "Mongolian", 1104, 866, 1251, 10007, true, 0, 0},                       // 67
    {"mar", "mr", "Marathi", 1102, 1, 0, 2, true, 83100, 16000},                          // 68
    {"msa", "ms", "Malay", 1086, 850, 1252, 10000, true, 0, 0},                           // 69
    {"mlt", "mt", "Maltese", 1082, 1, 0, 2, true, 0, 0},                                  // 70
    {"mya", "my", "Burmese", 1109, 1, 0, 2, true, 0, 0},                                  // 71
    {"nob", "nb", "Norwegian Bokmål", 1044, 850, 1252, 10000, true, 0, 0},                // 72
    {"nep", "ne", "Nepali", 1121, 1, 0, 2, true, 0, 0},                                   // 73
    {"nld", "nl", "Dutch", 1043, 850, 1252, 10000, true, 0, 0},                           // 74
    {"nno", "nn", "Norwegian Nynorsk", 2068, 850, 1252, 10000, true, 0, 0},               // 75
    {"oci", "oc", "Occitan", 1154, 850, 1252, 10000, true, 0, 0},                         // 76
    {"orm", "om", "Oromo", 1138, 1, 0, 2, true, 0, 0},                                    // 77
    {"ori", "or", "Odia", 1096, 1, 0, 2, true, 0, 0},                                     // 78
    {"pan", "pa", "Punjabi", 1094, 720, 1256, 10004, true, 114500, 3600},                 // 79
    {"pol", "pl", "Polish", 1045, 852, 1250, 10029, true, 40000, 700},                    // 80
    {"pus", "ps", "Pashto", 1123, 1, 0, 2, true, 0, 0},                                   // 81
    {"bra", "pt", "Portuguese (Brasil)", 1046, 850, 1252, 10000, true, 232400, 25400},    // 82
    {"por", "pt", "Portuguese (Portugal)", 2070, 850, 1252, 10000, true, 232400, 25400},  // 83
    {"roh", "rm", "Romansh", 1047, 850, 1252, 10000, true, 0, 0},                         // 84
    {"ron", "ro", "Romanian", 1048, 852, 1250, 2, true, 0, 0},                            // 85
    {"rus", "ru", "Russian", 1049, 866, 1251, 2, true, 154000, 104100},                   // 86
    {"kin", "rw", "Kinyarwanda", 1159, 437, 1252, 10000, true, 0, 0},                     // 87
    {"san", "sa", "Sanskrit", 1103, 1, 0, 2, true, 0, 0},                                 // 88
    {"snd", "sd", "Sindhi", 1113, 720, 1256, 10004, true, 0, 0},                          // 89
    {"sme", "se", "Sami (Northern)", 1083, 850, 1252, 10000, true, 0, 0},                 // 90
    {"sin", "si", "Sinhala", 1115, 1, 0, 2, true, 0, 0},                                  // 91
    {"slk", "sk", "Slovak", 1051, 852, 1250, 10029, true, 0, 0},                          // 92
    {"slv", "sl", "Slovenian", 1060, 852, 1250, 10029, true, 0, 0},                       // 93
    {"som", "so", "Somali", 1143, 1, 0, 2, true, 0, 0},                                   // 94
    {"sqi", "sq", "Albanian", 1052, 852, 1250, 10029, true, 0, 0},                        // 95
    {"srp", "sr", "Serbian (Cyrillic)", 6170, 855, 1251, 10007, true, 0, 0},              // 96
    {"sot", "st", "Sesotho", 1072, 1, 0, 2, true, 0, 0},                                  // 97
    {"swe", "sv", "Swedish", 1053, 850, 1252, 10000, true, 0, 0},                         // 98
    {"swa", "sw", "Kiswahili", 1089, 437, 1252, 10000, true, 16100, 55400},               // 99
    {"tam", "ta", "Tamil", 1097, 1, 0, 2, true, 78400, 8000},                             // 100
    {"tel", "te", "Telugu", 1098, 1, 0, 2, true, 82700, 13000},                           // 101
    {"tgk", "tg", "Tajik (Cyrillic)", 1064, 866, 1251, 10007, true, 0, 0},                // 102
    {"tha", "th", "Thai", 1054, 874, 874, 10021, true, 20700, 40000},                     // 103
    {"tir", "ti", "Tigrinya", 1139, 1, 0, 2, true, 0, 0},                                 // 104
    {"tuk", "tk", "Turkmen", 1090, 852, 1250, 10029, true, 0, 0},                         // 105
    {"tsn", "tn", "Setswana", 1074, 850, 1252, 10000, true, 0, 0},                        // 106
    {"tur", "tr", "Turkish", 1055, 857, 1254, 10081, true, 82200, 5900},                  // 107
    {"tso", "ts", "Xitsonga", 1073, 1, 0, 2, true, 0, 0},                                 // 108
    {"tat", "tt", "Tatar", 1092, 866, 1251, 10007, true, 0, 0},                           // 109
    {"uig", "ug", "Uyghur", 1152, 720, 1256, 10004, true, 0, 0},                          // 110
    {"ukr", "uk", "Ukrainian", 1058, 866, 1251, 10017, true, 0, 0},                       // 111
    {"urd", "ur", "Urdu", 1056, 720, 1256, 2, true, 70200, 161000},                       // 112
    {"uzb", "uz", "Uzbek (Cyrillic)", 1091, 866, 1251, 10007, true, 0, 0},                // 113
    {"ven", "ve", "Venda", 1075, 1, 0, 2, true, 0, 0},                                    // 114
    {"vie", "vi", "Vietnamese", 1066, 1258, 1258, 10000, true, 84600, 700},               // 115
    {"wol", "wo", "Wolof", 1160, 850, 1252, 10000, true, 0, 0},                           // 116
    {"xho", "xh", "isiXhosa", 1076, 850, 1252, 10000, true, 0, 0},                        // 117
    {"yid", "yi", "Yiddish", 1085, 1, 0, 2, true, 0, 0},                                  // 118
    {"yor", "yo", "Yoruba", 1130, 437, 1252, 10000, true, 0, 0},                          // 119
    {"zho", "zh", "Chinese (Traditional)", 1028, 936, 936, 10008, true, 929000, 198700},  // 120
    {"zho", "zh", "Chinese (Simplified)", 2052, 936, 936, 10008, true, 929000, 198700},   // 121
    {"zul", "zu", "isiZulu", 1077, 850, 1252, 10000, true, 0, 0},                         // 122
    {"hat", "ht", "Haitian Creole", 147, 850, 1252, 10000, true, 0, 0},                   // 123
    {"aym", "ay", "Aymara", 148, 850, 1252, 10000, true, 0, 0},                           // 124
    {"bho", "", "Bhojpuri", 149, 850, 1252, 10000, true, 0, 0},                           // 125
    {"hmn", "", "Hmong", 150, 850, 1252, 10000, true, 0, 0},                              // 126
    {"nya", "ny", "Nyanja chichewa", 151, 850, 1252, 10000, true, 0, 0},                  // 127
    {"que", "qu", "Quechua", 152, 850, 1252, 10000, true, 0, 0},                          // 128
    {"smo", "sm", "Samoan", 153, 850, 1252, 10000, true, 0, 0},                           // 129
}};

/// The lookup key: no blanks around it, lower case. Nothing for a key that reaches no entry.
std::optional<std::string> lookup_key(std::string_view text) {
    std::string key = unicode_lower(trim(text));
    return count_code_points(key) < 2 ? std::nullopt : std::optional(std::move(key));
}

/// `text` in single quotes, each quote inside doubled, padded with blanks to `width` characters.
std::string quoted_padded(std::string_view text, std::size_t width) {
    std::string result = quote_text(text, '\'');
    for (std::size_t length = count_code_points(result); length < width; ++length) {
        result += ' ';
    }
    return result;
}

class TIso639Dictionary final : public IIso639Dictionary {
public:
    TIso639Dictionary() { load_static(); }

    void load_static() override {
        const std::lock_guard lock(mutex_);
        isos_.clear();
        lang_.clear();
        isos_.reserve(260);
        lang_.reserve(130);
        for (const tiso639_codes& row : conversion_table) {
            // The first row keeps a shared key. An empty code is no key at all.
            for (const std::string& code : {row.iso639_1, row.iso639_2}) {
                if (!code.empty()) {
                    isos_.try_emplace(code, &row);
                }
            }
            lang_.try_emplace(unicode_lower(row.eng_name), &row);
        }
    }

    std::optional<tiso639_codes> lang_code(std::string_view iso) const override {
        const std::lock_guard lock(mutex_);
        const tiso639_codes* found = find(iso);
        return found != nullptr ? std::optional(*found) : std::nullopt;
    }

    std::string lang_iso(std::string_view value, IsoCodeLength length) const override {
        const std::lock_guard lock(mutex_);
        const tiso639_codes* found = find(value);
        if (found == nullptr) {
            return {};
        }
        return length == IsoCodeLength::three_letters ? found->iso639_2 : found->iso639_1;
    }

    bool add_code(const tiso639_codes& code) override {
        const std::lock_guard lock(mutex_);
        return add(code);
    }

    bool update_code(const tiso639_codes& code) override {
        const std::lock_guard lock(mutex_);
        // An empty code or name is never a key, so it finds nothing rather than whichever row lacks that code.
        const tiso639_codes* found = nullptr;
        for (const std::string& key : {code.iso639_1, code.iso639_2}) {
            if (found == nullptr && !key.empty()) {
                found = value_of(isos_, key);
            }
        }
        if (found == nullptr && !code.eng_name.empty()) {
            found = value_of(lang_, code.eng_name);
        }
        if (found == nullptr) {
            return false;
        }
        if (same_data(*found, code)) {
            return true;
        }
        if (found->from_const) {
            isos_.erase(code.iso639_1);
            isos_.erase(code.iso639_2);
            lang_.erase(code.eng_name);
            add(code);
            return true;
        }
        // An added entry belongs to the dictionary; its keys stay as they are.
        auto* entry = const_cast<tiso639_codes*>(found);
        entry->iso639_2 = code.iso639_2;
        entry->iso639_1 = code.iso639_1;
        entry->eng_name = code.eng_name;
        entry->win_id = code.win_id;
        entry->oem_cp = code.oem_cp;
        entry->win_cp = code.win_cp;
        entry->mac_cp = code.mac_cp;
        return true;
    }

    std::int32_t oem_codepage(std::string_view value) const override { return codepage(value, &tiso639_codes::oem_cp); }
    std::int32_t mac_codepage(std::string_view value) const override { return codepage(value, &tiso639_codes::mac_cp); }
    std::int32_t win_codepage(std::string_view value) const override { return codepage(value, &tiso639_codes::win_cp); }

    std::string gen_static_table(bool strict_iso) const override {
        const std::lock_guard lock(mutex_);
        std::vector<std::string> lines;
        for (const auto& entry : extra_codes_) {
            if (strict_iso && count_code_points(entry->iso639_1) != 2) {
                continue;
            }
            lines.push_back(fmt::format(
                "    (iso639_2: {}; iso639_1: {}; eng_name: {}; win_id: ${:04X}; oem_cp: {:5}; win_cp: {:5}; "
                "mac_cp: {:5};)",
                quoted_padded(entry->iso639_2, 0), quoted_padded(entry->iso639_1, 5),
                quoted_padded(entry->eng_name, 24), static_cast<std::uint32_t>(entry->win_id), entry->oem_cp,
                entry->win_cp, entry->mac_cp));
        }
        std::string text = "const\r\n";
        text += fmt::format("  iso639_conversion_table: array[0..{}] of tiso639_codes = (\r\n",
                            static_cast<std::ptrdiff_t>(lines.size()) - 1);
        for (std::size_t index = 0; index < lines.size(); ++index) {
            text += lines[index] + (index + 1 == lines.size() ? ");" : ",") + "\r\n";
        }
        return text;
    }

private:
    using Index = std::unordered_map<std::string, const tiso639_codes*>;

    static const tiso639_codes* value_of(const Index& index, const std::string& key) {
        const auto found = index.find(key);
        return found != index.end() ? found->second : nullptr;
    }

    static bool same_data(const tiso639_codes& a, const tiso639_codes& b) {
        return a.iso639_2 == b.iso639_2 && a.iso639_1 == b.iso639_1 && a.eng_name == b.eng_name &&
               a.win_id == b.win_id && a.oem_cp == b.oem_cp && a.win_cp == b.win_cp && a.mac_cp == b.mac_cp;
    }

    const tiso639_codes* find(std::string_view text) const {
        const std::optional<std::string> key = lookup_key(text);
        if (!key) {
            return nullptr;
        }
        return count_code_points(*key) <= 3 ? value_of(isos_, *key) : value_of(lang_, *key);
    }

    std::int32_t codepage(std::string_view value, std::int32_t tiso639_codes::*field) const {
        const std::lock_guard lock(mutex_);
        const tiso639_codes* found = find(value);
        return found != nullptr ? found->*field : -1;
    }

    bool add(const tiso639_codes& code) {
        const tiso639_codes* entry = extra_codes_.emplace_back(std::make_unique<tiso639_codes>(code)).get();
        bool registered = false;
        const auto put = [&](Index& index, std::string key) {
            index.insert_or_assign(std::move(key), entry);
            registered = true;
        };
        if (!code.iso639_1.empty()) {
            put(isos_, code.iso639_1);
        }
        if (!code.iso639_2.empty() && code.iso639_2 != code.iso639_1) {
            put(isos_, code.iso639_2);
        }
        if (code.win_id != 0) {
            put(isos_, std::to_string(code.win_id));
        }
        if (!code.eng_name.empty()) {
            put(lang_, unicode_lower(code.eng_name));
        }
        return registered;
    }

    mutable std::mutex mutex_;
    Index isos_;
    Index lang_;
    std::vector<std::unique_ptr<tiso639_codes>> extra_codes_;  // oldest first
};

}  // namespace

std::span<const tiso639_codes> iso639_conversion_table() {
    return conversion_table;
}

std::shared_ptr<IIso639Dictionary> get_iso639_dictionary() {
    static const std::shared_ptr<IIso639Dictionary> dictionary = make_iso639_dictionary();
    return dictionary;
}

std::shared_ptr<IIso639Dictionary> make_iso639_dictionary() {
    return std::make_shared<TIso639Dictionary>();
}

}  // namespace zorv
