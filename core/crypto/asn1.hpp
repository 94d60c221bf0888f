#pragma once

// A small DER reader for RSA keys and signature blocks. It parses bytes into a tree in which sequences and sets hold
// their children and every other value keeps its content bytes. It accepts a fixed set of universal tags, one-byte
// identifiers and definite lengths of up to 8 length bytes, and nests at most 32 levels deep. Parsing never raises
// for bad data: it answers false. Nothing here writes DER.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.hpp"

namespace zorv {

class BigInt;

/// One parsed value: its identifier byte and its content bytes.
class TASN1BaseValue {
public:
    TASN1BaseValue() = default;
    TASN1BaseValue(const TASN1BaseValue&) = delete;
    TASN1BaseValue& operator=(const TASN1BaseValue&) = delete;
    virtual ~TASN1BaseValue() = default;

    [[nodiscard]] std::uint8_t Tag() const noexcept { return FTag; }
    [[nodiscard]] const TBytes& Data() const noexcept { return FData; }
    void set_Data(TBytes data) { FData = std::move(data); }

    /// The content as dotted text ("1.2.840.113549.1.1.1"), and the reverse.
    [[nodiscard]] std::string AsOID() const;
    void set_AsOID(std::string_view text);
    /// The first up to 8 content bytes, the first byte least significant (not DER's order); 0 for no content. Set:
    /// as few bytes as needed, at least one.
    [[nodiscard]] std::uint64_t AsInteger() const noexcept;
    void set_AsInteger(std::uint64_t value);
    /// The content as an unsigned big-endian number.
    void Write(BigInt& dest) const;
    /// The content becomes the magnitude of `src`, big-endian, without leading zero bytes.
    void Read(const BigInt& src);

    virtual void Clear();
    /// BOOLEAN, INTEGER, BIT STRING, OCTET STRING, NULL, OBJECT IDENTIFIER and the five string types.
    [[nodiscard]] virtual bool valid_tag(std::uint8_t tag) const noexcept;

    /// Parses one value at `offset`, after skipping zero bytes there. Bytes after the value are ignored.
    [[nodiscard]] bool Parse(ByteView buffer, std::size_t offset = 0);
    /// Parses one value at the start of `rest`; on success `rest` begins after it.
    [[nodiscard]] bool parse_ptr(ByteView& rest) { return parse_at(rest, 0); }

protected:
    friend class TASN1Sequence;
    /// The value's header and content: a copy of the content, `rest` moved past it. `depth` counts the sequences
    /// around the value.
    virtual bool parse_at(ByteView& rest, int depth);
    bool parse_header_and_content(ByteView& rest, ByteView& content);

    std::uint8_t FTag = 0;
    TBytes FData;
};

/// A SEQUENCE or SET, which owns its children.
class TASN1Sequence : public TASN1BaseValue {
public:
    void Clear() override;
    [[nodiscard]] bool valid_tag(std::uint8_t tag) const noexcept override { return tag == 0x30 || tag == 0x31; }

    [[nodiscard]] std::size_t Count() const noexcept { return FValues.size(); }
    /// Raises `std::out_of_range` outside the list.
    [[nodiscard]] const TASN1BaseValue& GetValues(std::size_t index) const;
    /// How many direct children have this identifier byte.
    [[nodiscard]] std::size_t GetTagCount(std::uint8_t tag) const noexcept;
    /// The `index`-th direct child with this identifier byte, or none.
    [[nodiscard]] const TASN1BaseValue* GetTagValues(std::uint8_t tag, std::size_t index) const noexcept;

protected:
    bool parse_at(ByteView& rest, int depth) override;

private:
    std::vector<std::unique_ptr<TASN1BaseValue>> FValues;
};

/// Decodes a key text (an optional "-----BEGIN ...-----" line, Base64, an optional closing line) into `sequence`,
/// which is cleared first. `header` receives the first line when there is one. True when the Base64 decodes and its
/// first value is a SEQUENCE or SET; telling keys apart is the caller's task.
[[nodiscard]] bool pem_decode(std::string_view text, std::string& header, TASN1Sequence& sequence);

}  // namespace zorv
