#include "core/path/path.utils.kinds.hpp"

namespace zorv {

EPathKind classify_path(std::string_view path) noexcept {
    return path.starts_with('/') ? EPathKind::pk_rooted : EPathKind::pk_relative;
}

PathRoot classify_path_root(std::string_view path) noexcept {
    return {classify_path(path), 0};
}

std::size_t path_root_length(std::string_view /*path*/) noexcept {
    return 0;
}

bool is_absolute_path(std::string_view path) noexcept {
    return classify_path(path) != EPathKind::pk_relative;
}

bool is_relative_path(std::string_view path) noexcept {
    return classify_path(path) == EPathKind::pk_relative;
}

std::string long_path_form(std::string_view path, bool /*only_when_long*/) {
    return std::string(path);
}

}  // namespace zorv
