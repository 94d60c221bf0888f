#include "downloader/engine/lumoproxy/http/proxy.peek_footer.hpp"

#include <cstring>

namespace zorv {

namespace {

void put(std::string& out, std::uint64_t value, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

std::uint64_t get(std::string_view in, std::size_t at, std::size_t size) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i) {
        value |= static_cast<std::uint64_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
    }
    return value;
}

}  // namespace

std::string Tpeek_data_chunk_footer::to_bytes() const {
    std::string out(signature.data(), signature.size());
    for (const std::int64_t value :
         {total_raw_size, received_raw_size, total_decompressed_size, data_offset, data_size}) {
        put(out, static_cast<std::uint64_t>(value), 8);
    }
    out += static_cast<char>(decompress ? 1 : 0);
    out += static_cast<char>(partial ? 1 : 0);
    out.append(comp_format.data(), comp_format.size());
    put(out, static_cast<std::uint32_t>(decompressor_result), 4);
    put(out, static_cast<std::uint32_t>(nb_chunks), 4);
    return out;
}

Tpeek_data_chunk_footer Tpeek_data_chunk_footer::from_bytes(std::string_view in) {
    Tpeek_data_chunk_footer footer;
    if (in.size() < peek_footer_size) {
        return footer;
    }
    std::memcpy(footer.signature.data(), in.data(), 8);
    std::int64_t* fields[] = {&footer.total_raw_size, &footer.received_raw_size, &footer.total_decompressed_size,
                              &footer.data_offset, &footer.data_size};
    for (std::size_t i = 0; i < 5; ++i) {
        *fields[i] = static_cast<std::int64_t>(get(in, 8 + 8 * i, 8));
    }
    footer.decompress = in[48] != 0;
    footer.partial = in[49] != 0;
    footer.comp_format = {in[50], in[51]};
    footer.decompressor_result = static_cast<std::int32_t>(get(in, 52, 4));
    footer.nb_chunks = static_cast<std::int32_t>(get(in, 56, 4));
    return footer;
}

}  // namespace zorv
