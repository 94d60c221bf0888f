#pragma once

// The binary log file: the 16-byte signature "ZRV BINLOG FMT01", then one checked block per log object, back to back.
// A block is a 16-byte header (block id, header check, data size, data check; all le32) and the object's record.

#include <cstdint>
#include <string_view>

#include "core/base/stream.hpp"
#include "core/log/log_interfaces.hpp"

namespace zorv {

inline constexpr std::string_view binlog_signature = "ZRV BINLOG FMT01";

/// The frame of one block. `_header_offset` is where the header stood during the last save or load (-1 after
/// `init`); it is never stored.
struct TBinLogHeader {
    std::uint32_t block_id = 0;
    std::uint32_t hdr_hash = 0;
    std::uint32_t data_size = 0;
    std::uint32_t data_hash = 0;
    std::int64_t _header_offset = 0;

    void clear() noexcept { *this = {}; }
    void init(std::uint32_t id) noexcept { *this = {id, 0, 0, 0, -1}; }

    /// 32-bit FNV-1a over the UTF-16LE code units of "zorv_log" followed by those of `text`.
    [[nodiscard]] static constexpr std::uint32_t hash_key(std::string_view text) noexcept {
        std::uint32_t hash = 0x811C9DC5;
        const auto add = [&hash](std::string_view part) {
            for (const char c : part) {  // the class names are ASCII: each code unit is the byte and a zero
                hash = (hash ^ static_cast<unsigned char>(c)) * 0x01000193;
                hash = (hash ^ 0) * 0x01000193;
            }
        };
        add("zorv_log");
        add(text);
        return hash;
    }
    void compute_header_hash() noexcept;
    /// Writes the header and the bytes of `data_blob` from its position to its end; false (the stream back where it
    /// stood) unless all were written.
    bool save_to_stream(TStream& stream, TStream& data_blob);
    /// Reads one block into `data_blob` (size and position set); false, the stream back at the block's start, for a
    /// short, empty, oversized or damaged block.
    bool load_from_stream(TStream& stream, TMemoryStream& data_blob);
};

/// The data check of a block's record.
[[nodiscard]] std::uint32_t binlog_data_hash(ByteView data) noexcept;

// The block ids of the six kinds of record.
inline constexpr std::uint32_t binlog_root_id = TBinLogHeader::hash_key("TLogRoot01");
inline constexpr std::uint32_t binlog_group_id = TBinLogHeader::hash_key("TLogGroup01");
inline constexpr std::uint32_t binlog_event_id = TBinLogHeader::hash_key("TLogEvent01");
inline constexpr std::uint32_t binlog_context_id = TBinLogHeader::hash_key("TLogContext01");
inline constexpr std::uint32_t binlog_category_id = TBinLogHeader::hash_key("TLogCategory01");
inline constexpr std::uint32_t binlog_text_line_id = TBinLogHeader::hash_key("TLogTextFormatEntry01");
static_assert(binlog_root_id == 0x7CD8FA80 && binlog_group_id == 0xE22C5C09 && binlog_event_id == 0x2E56C43A &&
              binlog_context_id == 0x23E13D59 && binlog_category_id == 0x18B4263E && binlog_text_line_id == 0x5E555B74);

/// Deepest nesting a loaded tree may have; deeper objects stay outside it.
inline constexpr std::int32_t binlog_max_depth = 256;

/// Reads a binary log from the stream's position and rebuilds its tree. False, the stream where it stood, when the
/// data has no signature or no root block. A damaged block ends the reading with what came before it; a record
/// shorter than its fields raises `EReadError`. Loaded objects are sealed and marked loaded: no dispatcher sees them.
bool load_binary_log(TStream& stream, ILogRootRef& root);

}  // namespace zorv
