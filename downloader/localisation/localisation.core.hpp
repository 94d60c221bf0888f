#pragma once

// The program's original texts: each with its lines, its identity (an MD5 over its lines), its translation flags and
// revision, the translated item attached to it, and the references that say where it is used and which live object
// carries it.
//
// Originals are built and read on the thread that runs the translation engine; they hold no lock of their own.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/exception.hpp"
#include "core/base/json.hpp"
#include "downloader/localisation/localisation.interfaces.hpp"
#include "downloader/localisation/localisation.reflect.hpp"

namespace zorv {

class TlocalisedItem;
using TlocalisedItemRef = std::shared_ptr<TlocalisedItem>;

/// The flag names of comments in source code, in table order ("printf" and "printf_var" name one flag).
[[nodiscard]] std::span<const TTranslationFlagCapture> translation_flag_names();
/// "tf_html,tf_sensitive"; empty for no flag.
[[nodiscard]] std::string flags_to_text(ETranslationFlags flags);
/// The reverse of `flags_to_text`; unknown names are skipped.
[[nodiscard]] ETranslationFlags flags_from_text(std::string_view text);

/// CR LF becomes LF, the text is split at LF (a lone CR stays) and an empty last piece is dropped.
[[nodiscard]] std::vector<std::string> split_text_lines(std::string_view text);
/// The MD5 over the UTF-8 bytes of the lines, with nothing between them, as 32 lower-case digits.
[[nodiscard]] std::string lines_md5(const std::vector<std::string>& lines);

/// `object`'s name, or "@" + its class name when it has none; empty for null.
[[nodiscard]] std::string object_name(const IReflectedObject* object);
/// The dotted path of names from the top object down to `object`. With `stop_at_containers`, a form hosted in a
/// container form ("TFormContainerForm", "FormBoundary") or a frame in a "ControlForm" starts the path itself.
[[nodiscard]] std::string component_path(const IReflectedObject* object, bool stop_at_containers);
/// The object's "StyleName" text; empty for null or without one.
[[nodiscard]] std::string style_name_of(const IReflectedObject* object);

/// A text or comment that a scan of source code found.
struct TCapturedEntity {
    std::string content;
    std::int32_t start_pos = 0;
    std::int32_t next_pos = 0;
    std::uint32_t line = 0;
    std::uint32_t col = 0;

    [[nodiscard]] std::string content_MD5() const { return lines_md5(split_text_lines(content)); }
    /// Splits at the first "=" or ":" outside double quotes; both sides trimmed and unquoted.
    [[nodiscard]] std::optional<std::pair<std::string, std::string>> is_key_value() const;
};

/// Where an original is used: a property of a live object, of a style object, or a place in source code.
class TOriginalReference {
public:
    TOriginalReference() = default;
    /// A property of a live object; its size is taken from its "Width" and "Height" properties when it has them.
    [[nodiscard]] static std::shared_ptr<TOriginalReference> CreateFromPersistent(
        const IReflectedObjectRef& object, std::string_view unit_name, std::string_view comp_path,
        std::string_view prop_name, std::int64_t revision, bool in_stylebook);
    [[nodiscard]] static std::shared_ptr<TOriginalReference> CreateFromSourceCode(std::string_view unit_name,
                                                                                  std::uint32_t line, std::uint32_t col,
                                                                                  std::int64_t revision);

    [[nodiscard]] ESourceReference source() const noexcept { return Fsource; }
    void set_source(ESourceReference value) noexcept { Fsource = value; }
    /// The stored key, or one made from the unit, path and property.
    [[nodiscard]] std::string key() const;
    void set_key(std::string value) { Fkey = std::move(value); }
    [[nodiscard]] const std::string& unit_name() const noexcept { return Funit_name; }
    void set_unit_name(std::string value) { Funit_name = std::move(value); }
    [[nodiscard]] const std::string& comp_path() const noexcept { return Fcomp_path; }
    void set_comp_path(std::string value) { Fcomp_path = std::move(value); }
    /// The last non-empty dotted part of `comp_path`.
    [[nodiscard]] std::string comp_name() const;
    [[nodiscard]] const std::string& prop_name() const noexcept { return Fprop_name; }
    void set_prop_name(std::string value) { Fprop_name = std::move(value); }
    /// Null when unbound or when the object is gone.
    [[nodiscard]] IReflectedObjectRef instance() const { return Finstance.lock(); }
    [[nodiscard]] bool is_bound_to(const IReflectedObject* object) const;
    void set_instance(const IReflectedObjectRef& object) { Finstance = object; }
    [[nodiscard]] std::pair<float, float> size() const noexcept { return Fsize; }
    void set_size(std::pair<float, float> value) noexcept { Fsize = value; }
    [[nodiscard]] const std::vector<std::string>& infos() const noexcept { return Finfos; }
    void set_infos(std::vector<std::string> value) { Finfos = std::move(value); }
    void add_info(std::string info) { Finfos.push_back(std::move(info)); }
    [[nodiscard]] std::int64_t revision() const noexcept { return Frevision; }
    void set_revision(std::int64_t value) noexcept { Frevision = value; }
    [[nodiscard]] const std::string& soft_id() const noexcept { return Fsoft_id; }
    void set_soft_id(std::string value) { Fsoft_id = std::move(value); }
    /// The place in source code; nothing for other references.
    [[nodiscard]] std::optional<std::pair<std::uint32_t, std::uint32_t>> position_in_source() const;

    /// A live-object reference: same path, property and instance; another: same unit, path and property.
    [[nodiscard]] bool Same(const TOriginalReference* other) const;
    /// A copy without the instance.
    [[nodiscard]] std::shared_ptr<TOriginalReference> clone() const;
    [[nodiscard]] JsonObject build_json(bool all_infos) const;
    /// True when the object names a path ("qname").
    bool load_json(const JsonValue* src);
    void clear();

private:
    ESourceReference Fsource = ESourceReference::lss_unspecified;
    std::string Fkey;
    std::string Funit_name;
    std::string Fcomp_path;
    std::string Fprop_name;
    std::weak_ptr<IReflectedObject> Finstance;
    std::pair<float, float> Fsize{0.0F, 0.0F};
    std::vector<std::string> Finfos;
    std::int64_t Frevision = 0;
    std::string Fsoft_id;
    std::uint32_t FLine = 0;
    std::uint32_t FColumn = 0;
};
using TOriginalReferenceRef = std::shared_ptr<TOriginalReference>;

/// One original text with its references and its attached translation.
class TOriginalItem : public std::enable_shared_from_this<TOriginalItem> {
public:
    explicit TOriginalItem(bool design_time = false) : Fis_designtime(design_time) {}
    ~TOriginalItem();
    TOriginalItem(const TOriginalItem&) = delete;
    TOriginalItem& operator=(const TOriginalItem&) = delete;

    /// Raises "Corrupt original file" when `js` is no original.
    [[nodiscard]] static std::shared_ptr<TOriginalItem> CreateFromJSON(const JsonValue& js, bool design_time);
    [[nodiscard]] static std::shared_ptr<TOriginalItem> CreateFromValue(const TPropertyValue& value,
                                                                        ETranslationFlags flags, std::int64_t revision,
                                                                        bool design_time);
    /// Raises on a flag comment that names no flag.
    [[nodiscard]] static std::shared_ptr<TOriginalItem> CreateFromCapture(const TCapturedEntity& capture,
                                                                          const std::vector<std::string>& comments,
                                                                          std::string_view filename,
                                                                          std::int64_t revision, bool design_time);
    [[nodiscard]] static std::shared_ptr<TOriginalItem> CreateFromIni(std::string_view original, bool design_time);
    /// `defaults` completed by what the text's placeholders, tags, web addresses and line breaks show.
    [[nodiscard]] static ETranslationFlags AnalyseFlags(std::string_view text, ETranslationFlags defaults);

    /// The stored id, else the computed `string_hash`.
    [[nodiscard]] std::string id() const;
    void set_id(std::string_view value);
    [[nodiscard]] bool custom_id() const;
    [[nodiscard]] std::string string_hash() const { return lines_md5(FTextArray); }
    [[nodiscard]] std::int32_t string_count() const;
    [[nodiscard]] std::string as_string() const;
    void set_as_string(std::string_view text);
    [[nodiscard]] const std::vector<std::string>& as_array() const noexcept { return FTextArray; }
    void set_as_array(std::vector<std::string> lines) { FTextArray = std::move(lines); }
    [[nodiscard]] bool is_array() const noexcept { return FFlags.contains(ETranslationFlag::tf_array); }
    [[nodiscard]] std::int64_t revision() const noexcept { return Frevision; }
    void set_revision(std::int64_t value) noexcept { Frevision = value; }
    [[nodiscard]] ETranslationFlags flags() const noexcept { return FFlags; }
    void set_flags(ETranslationFlags value) noexcept { FFlags = value; }
    [[nodiscard]] bool is_designtime() const noexcept { return Fis_designtime; }
    [[nodiscard]] const TPropertyValue& value() const noexcept { return FValue; }

    [[nodiscard]] const std::vector<TOriginalReferenceRef>& references() const noexcept { return Frefs; }
    [[nodiscard]] std::int32_t reference_count() const noexcept { return static_cast<std::int32_t>(Frefs.size()); }
    [[nodiscard]] ESourceRefs source_refs() const;
    [[nodiscard]] TOriginalReferenceRef find_reference(const IReflectedObject* instance,
                                                       std::string_view prop_name) const;
    /// Binds every component reference of `path` that is free or already bound to `instance`; their properties.
    [[nodiscard]] std::vector<std::string> bind_instance(const IReflectedObjectRef& instance, std::string_view path);
    /// Binds the first reference of that path and property, or a clone of it when it carries another object.
    bool reconnect_instance(const IReflectedObjectRef& instance, std::string_view path, std::string_view prop_name);
    void clear_instances();
    bool remove_instance(const IReflectedObject* instance);
    /// Appends `ref` (true), or, when an equal one is present, replaces it if `replace` (false).
    bool add_reference(const TOriginalReferenceRef& ref, bool replace);
    void remove_references(ESourceRefs sources);
    bool remove_reference(const TOriginalReference* ref);
    [[nodiscard]] bool referenced_since(std::int64_t revision) const;

    /// Keeps the value and sets the lines from it; false (lines unchanged) for a kind that carries no text.
    bool set_value(const TPropertyValue& value);
    /// Adds a source-code reference with the comments as its infos; "flags:" and "log_kind:" comments set flags.
    bool AddReferenceFromCapture(const TCapturedEntity& capture, const std::vector<std::string>& comments,
                                 std::string_view filename, std::int64_t revision);

    [[nodiscard]] JsonObject build_json(bool all_infos) const;
    bool load_json(const JsonValue* src);

    /// With a negative index or nothing attached, `tx` becomes the attached item; else one of its lines.
    void attach_translation(const TlocalisedItemRef& tx, int txt_index);
    void detach_translation(const TlocalisedItem* tx);
    [[nodiscard]] TlocalisedItemRef tx_avail() const { return FTranslation; }
    /// The attached item, or a new empty one that is not attached.
    [[nodiscard]] TlocalisedItemRef translation();
    [[nodiscard]] bool have_translation() const;
    /// Counts itself and lets the attached item write into the objects that carry this text.
    void apply_translation(TTranslationStats& stats);

private:
    std::string Fid;
    std::vector<TOriginalReferenceRef> Frefs;
    ETranslationFlags FFlags;
    std::int64_t Frevision = 0;
    std::vector<std::string> FTextArray;
    TPropertyValue FValue;
    TlocalisedItemRef FTranslation;
    bool Fis_designtime = false;
};
using TOriginalItemRef = std::shared_ptr<TOriginalItem>;

}  // namespace zorv
