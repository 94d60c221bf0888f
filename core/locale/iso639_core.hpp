#pragma once

// The fixed table of 130 languages with their ISO 639 codes, Windows identifiers and code pages, and the process-wide
// dictionary over it, which also learns the languages that the table lacks.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zorv {

/// One language.
struct tiso639_codes {
    std::string iso639_2;  ///< three lower-case letters
    std::string iso639_1;  ///< two lower-case letters; empty where the language has none
    std::string eng_name;  ///< "Chinese (Traditional)" where one language has several rows
    std::int32_t win_id = 0;
    std::int32_t oem_cp = 1;  ///< 1 where the language has none
    std::int32_t win_cp = 0;  ///< 0 where the language has none
    std::int32_t mac_cp = 2;  ///< 2 where the language has none
    bool from_const = false;  ///< a row of the fixed table
    std::int32_t L1 = 0;      ///< native speakers, in thousands
    std::int32_t L2 = 0;      ///< second-language speakers, in thousands

    friend bool operator==(const tiso639_codes&, const tiso639_codes&) = default;
};

/// The 130 rows in their order. Where two rows share a key ("pt", "zh"), the first answers for it.
[[nodiscard]] std::span<const tiso639_codes> iso639_conversion_table();

enum class IsoCodeLength { two_letters, three_letters };

/// Looks languages up by code or English name. Lookups ignore blanks around the key and letter case; a key of two or
/// three characters is a code, a longer one a name. Safe to call from any thread.
class IIso639Dictionary {
public:
    virtual ~IIso639Dictionary() = default;

    /// Forgets every key and indexes the fixed table again; added entries stay, unreachable, for `gen_static_table`.
    virtual void load_static() = 0;
    [[nodiscard]] virtual std::optional<tiso639_codes> lang_code(std::string_view iso) const = 0;
    /// The entry's code of that length; empty when nothing is found.
    [[nodiscard]] virtual std::string lang_iso(std::string_view value, IsoCodeLength length) const = 0;
    /// Adds an entry under its codes, its LCID in decimal and its lower-cased name, replacing those keys. True when
    /// at least one key was registered; the entry is kept either way.
    virtual bool add_code(const tiso639_codes& code) = 0;
    /// Replaces the data of the entry found by the code's two codes or name; false when none is found.
    virtual bool update_code(const tiso639_codes& code) = 0;
    /// The code pages; -1 when nothing is found.
    [[nodiscard]] virtual std::int32_t oem_codepage(std::string_view value) const = 0;
    [[nodiscard]] virtual std::int32_t mac_codepage(std::string_view value) const = 0;
    [[nodiscard]] virtual std::int32_t win_codepage(std::string_view value) const = 0;
    /// The added entries, oldest first, as the source of a constant table; `strict_iso` keeps only those with a
    /// two-letter code. Lines end with CR LF.
    [[nodiscard]] virtual std::string gen_static_table(bool strict_iso) const = 0;
};

/// The process-wide dictionary, indexed on first use.
[[nodiscard]] std::shared_ptr<IIso639Dictionary> get_iso639_dictionary();
/// A dictionary of its own, indexed.
[[nodiscard]] std::shared_ptr<IIso639Dictionary> make_iso639_dictionary();

}  // namespace zorv
