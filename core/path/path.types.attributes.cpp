#include "core/path/path.types.attributes.hpp"

#include <array>
#include <functional>
#include <string_view>
#include <utility>

namespace zorv {
namespace {

using enum TFileAttribute;

// The FILE_ATTRIBUTE_ values as stored files and messages hold them.
constexpr auto win32_bits = std::to_array<std::pair<TFileAttribute, std::uint32_t>>({
    {faReadOnly, 0x1},
    {faHidden, 0x2},
    {faSystem, 0x4},
    {faDirectory, 0x10},
    {faArchive, 0x20},
    {faDevice, 0x40},
    {faNormal, 0x80},
    {faTemporary, 0x100},
    {faSparseFile, 0x200},
    {faSymLink, 0x400},
    {faCompressed, 0x800},
    {faOffline, 0x1000},
    {faNotContentIndexed, 0x2000},
    {faEncrypted, 0x4000},
});

constexpr auto mode_bits = std::to_array<std::pair<TFileAttribute, std::uint32_t>>({
    {faOwnerRead, 0400},
    {faOwnerWrite, 0200},
    {faOwnerExecute, 0100},
    {faGroupRead, 040},
    {faGroupWrite, 020},
    {faGroupExecute, 010},
    {faOthersRead, 04},
    {faOthersWrite, 02},
    {faOthersExecute, 01},
});

using Test = bool (*)(TFileAttributes) noexcept;

template <TFileAttribute member>
constexpr bool holds(TFileAttributes a) noexcept {
    return a.contains(member);
}

constexpr auto texts = std::to_array<std::pair<std::string_view, Test>>({
    {"invalid", holds<faInvalid>},
    {"file", is_file_attr},
    {"directory", holds<faDirectory>},
    {"pure", is_pure_directory_attr},
    {"normal", holds<faNormal>},
    {"hidden", holds<faHidden>},
    {"readonly", holds<faReadOnly>},
    {"symlink", holds<faSymLink>},
    {"system", holds<faSystem>},
    {"archive", holds<faArchive>},
    {"device", holds<faDevice>},
    {"temporary", holds<faTemporary>},
    {"sparse", holds<faSparseFile>},
    {"reparse_point", holds<faReparsePoint>},
    {"compressed", holds<faCompressed>},
    {"offline", holds<faOffline>},
    {"no_index", holds<faNotContentIndexed>},
    {"encrypted", holds<faEncrypted>},
});

}  // namespace

TFileAttributes attributes_from_win32(std::uint32_t win32_attributes) noexcept {
    if (win32_attributes == 0xFFFF'FFFF) {
        return {faInvalid};
    }
    TFileAttributes attributes;
    for (const auto& [member, bit] : win32_bits) {
        attributes.set(member, (win32_attributes & bit) != 0);
    }
    return attributes;
}

std::uint32_t attributes_to_win32(TFileAttributes attributes) noexcept {
    if (attributes.contains(faInvalid)) {
        return 0xFFFF'FFFF;
    }
    std::uint32_t bits = 0;
    for (const auto& [member, bit] : win32_bits) {
        bits |= attributes.contains(member) ? bit : 0;
    }
    return bits;
}

std::string attributes_to_text(TFileAttributes attributes) {
    std::string text;
    for (const auto& [name, test] : texts) {
        if (test(attributes)) {
            text.append(text.empty() ? "" : ",").append(name);
        }
    }
    return text;
}

std::uint32_t attributes_to_unix_mode(TFileAttributes attributes) noexcept {
    std::uint32_t mode = 0;
    for (const auto& [member, bit] : mode_bits) {
        mode |= attributes.contains(member) ? bit : 0;
    }
    return mode;
}

TFileAttributes rights_from_unix_mode(std::uint32_t mode) noexcept {
    TFileAttributes rights;
    for (const auto& [member, bit] : mode_bits) {
        rights.set(member, (mode & bit) != 0);
    }
    return rights;
}

TFileAttributes rights_attributes() noexcept {
    return rights_from_unix_mode(0777);
}

}  // namespace zorv
