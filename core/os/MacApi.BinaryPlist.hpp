#pragma once

// Reads property lists in the binary form "bplist00" into a table of typed objects and answers dictionary values as
// text. Arrays and dictionaries refer to their members by index into the table, so a list whose members refer to
// each other in a circle is read safely. Malformed content raises `EPlistError` (or the stream's `EReadError`), with
// every count and offset checked against the input before anything is allocated for it.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/date_time.hpp"
#include "core/base/describe.hpp"
#include "core/base/exception.hpp"
#include "core/base/guid.hpp"
#include "core/base/stream.hpp"

namespace zorv {

ZORV_EXCEPTION(EPlistError, Exception);

ZORV_ENUM(ECFObjectType, std::uint8_t, "MacApi.BinaryPlist", cfot_null, cfot_bool, cfot_fill, cfot_int, cfot_real,
          cfot_date, cfot_data, cfot_astr, cfot_ustr, cfot_uid, cfot_array, cfot_set, cfot_dict, cfot_unused);

/// The last 26 bytes of a list, in file order, numbers big-endian.
struct TCfBinaryPlistTrailer {
    std::uint8_t byte_size_of_offset_ints = 0;
    std::uint8_t byte_size_of_object_refs = 0;
    std::int64_t number_of_objects = 0;
    std::int64_t top_level_object_index = 0;
    std::int64_t offset_table_offset = 0;
};

/// An integer object: its marker and its big-endian bytes.
struct TCFIntRecord {
    std::uint8_t __object = 0;  // NOLINT(bugprone-reserved-identifier): the records\' published field names
    TBytes __data;              // NOLINT(bugprone-reserved-identifier): the records\' published field names

    /// Without `data_only` the marker is read first, and must be an integer's ("Not a int CF object").
    void load(TStream& s, bool data_only);
    [[nodiscard]] std::size_t byte_size() const { return std::size_t{1} << (__object & 0x0F); }
    [[nodiscard]] bool is_valid() const { return (__object >> 4) == 1; }
    // Each gives the last bytes that fit its width; with `size_check` a wider integer raises.
    [[nodiscard]] std::uint8_t as_byte(bool size_check) const;
    [[nodiscard]] std::int16_t as_smallint(bool size_check) const;
    [[nodiscard]] std::uint16_t as_word(bool size_check) const;
    [[nodiscard]] std::int32_t as_integer(bool size_check) const;
    [[nodiscard]] std::uint32_t as_cardinal(bool size_check) const;
    [[nodiscard]] std::int64_t as_int64(bool size_check) const;
    [[nodiscard]] std::uint64_t as_uint64(bool size_check) const;
};

class TBinaryPlist;

/// Any object of a list: its marker, payload and extended count.
struct TCFBinaryRecord {
    std::uint8_t __object = 0;  // NOLINT(bugprone-reserved-identifier): the records\' published field names
    TBytes __data;              // NOLINT(bugprone-reserved-identifier): the records\' published field names
    TCFIntRecord __count;       // NOLINT(bugprone-reserved-identifier): the records\' published field names
    std::uint8_t ref_bytesize = 0;

    void load(TStream& s, bool data_only);
    [[nodiscard]] ECFObjectType object_type() const;
    [[nodiscard]] std::uint64_t count() const;
    void get_objref(std::vector<std::uint64_t>& objrefs) const;
    void get_dictref(std::vector<std::uint64_t>& keyrefs, std::vector<std::uint64_t>& objrefs) const;
    [[nodiscard]] std::uint64_t as_uint64() const;
    [[nodiscard]] double as_double() const;
    /// UTC.
    [[nodiscard]] TDateTime as_date() const;
    [[nodiscard]] TGUID as_guid() const;
    /// With a list, the members of arrays and sets are resolved.
    [[nodiscard]] std::string as_string(const TBinaryPlist* plist) const;

    [[nodiscard]] bool is(ECFObjectType type) const { return object_type() == type; }
    [[nodiscard]] bool is_string() const { return is(ECFObjectType::cfot_astr) || is(ECFObjectType::cfot_ustr); }
};

class ICFObject {
public:
    virtual ~ICFObject() = default;
    [[nodiscard]] virtual ECFObjectType object_type() const = 0;
    [[nodiscard]] virtual std::uint64_t count() const = 0;
    [[nodiscard]] virtual const TBytes& raw_data() const = 0;
    [[nodiscard]] virtual std::uint64_t ref_id() const = 0;
    [[nodiscard]] virtual const TCFBinaryRecord& record() const = 0;
    [[nodiscard]] virtual std::string as_string() const = 0;
};

/// One object. Arrays, sets and dictionaries keep the list they belong to in order to reach their members.
class TCfBinaryObject : public ICFObject {
public:
    TCfBinaryObject(std::uint64_t ref_id, TCFBinaryRecord record) : Fref_id(ref_id), FRec(std::move(record)) {}

    /// The kind that a marker byte introduces; raises "No class for this object type" for one that has none.
    [[nodiscard]] static ECFObjectType GetObjectClass(std::uint8_t obj_format);
    /// Reads the object at the stream's position.
    [[nodiscard]] static std::shared_ptr<TCfBinaryObject> parse(std::uint64_t aref_id, std::uint8_t aref_bsize,
                                                                TStream& s);

    [[nodiscard]] ECFObjectType object_type() const override { return FRec.object_type(); }
    [[nodiscard]] std::uint64_t count() const override { return FRec.count(); }
    [[nodiscard]] const TBytes& raw_data() const override { return FRec.__data; }
    [[nodiscard]] std::uint64_t ref_id() const override { return Fref_id; }
    [[nodiscard]] const TCFBinaryRecord& record() const override { return FRec; }
    [[nodiscard]] std::string as_string() const override { return FRec.as_string(nullptr); }

    /// Resolves the members once the whole table is read.
    virtual void DoPlistLoaded(const std::shared_ptr<const TBinaryPlist>& list);

    // The values; each raises when the kind or the bytes don't allow it.
    [[nodiscard]] bool bool_value() const { return FRec.__object == 0x09; }
    [[nodiscard]] std::uint64_t int_value() const { return FRec.as_uint64(); }
    [[nodiscard]] double real_value() const { return FRec.as_double(); }
    [[nodiscard]] TDateTime date_value() const { return FRec.as_date(); }
    [[nodiscard]] TGUID uid_value() const { return FRec.as_guid(); }
    [[nodiscard]] std::string string_value() const { return FRec.as_string(nullptr); }
    /// Members of an array or set; an entry is null where its reference is not in the table.
    [[nodiscard]] std::vector<std::shared_ptr<ICFObject>> array_value() const;
    /// Keys of a dictionary with the indices of their values.
    [[nodiscard]] const std::map<std::string, std::uint64_t>& dict_content() const { return Fdict; }
    [[nodiscard]] std::shared_ptr<ICFObject> getvalue(std::string_view key) const;
    [[nodiscard]] bool TryGetValue(std::string_view key, std::shared_ptr<ICFObject>& value) const;

private:
    std::uint64_t Fref_id = 0;
    TCFBinaryRecord FRec;
    std::weak_ptr<const TBinaryPlist> Flist;
    std::vector<std::uint64_t> Fvalue;
    std::map<std::string, std::uint64_t> Fdict;
};

class TBinaryPlist {
public:
    [[nodiscard]] const std::vector<std::shared_ptr<TCfBinaryObject>>& objects() const { return Fobjects; }
    [[nodiscard]] const TCfBinaryPlistTrailer& trailer() const { return Ftrailer; }
    /// The first dictionary of the table, or null.
    [[nodiscard]] std::shared_ptr<TCfBinaryObject> dict() const;
    /// False for a wrong size, magic or trailer; raises for malformed content. A failed load changes nothing.
    bool LoadFromStream(TStream& s);
    bool LoadFromFile(std::string_view filename);
    /// The text of the value under `key` in the first dictionary, in table order, that holds it.
    bool GetDictValue(std::string_view key, std::string& value) const;
    bool GetObjectByRef(std::uint64_t ref, std::shared_ptr<TCfBinaryObject>& obj) const;

private:
    TCfBinaryPlistTrailer Ftrailer;
    std::vector<std::shared_ptr<TCfBinaryObject>> Fobjects;
    /// The table that the members of the loaded objects refer to.
    std::shared_ptr<const TBinaryPlist> Fkeep;
};

[[nodiscard]] std::shared_ptr<TBinaryPlist> new_binary_plist();

}  // namespace zorv
