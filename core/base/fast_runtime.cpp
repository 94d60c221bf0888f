#include "core/base/fast_runtime.hpp"

#include <atomic>
#include <limits>
#include <type_traits>
#include <vector>

#include "core/base/cpu_info.hpp"
#include "core/base/fast_runtime.kernel_set.hpp"
#include "core/base/unicode.hpp"

namespace zorv::fast_runtime {
namespace plain {

template <class E>
constexpr E lower(E c) noexcept {
    return c >= E('A') && c <= E('Z') ? E(c + 32) : c;
}
template <class E>
constexpr int value(E c) noexcept {
    return static_cast<int>(static_cast<std::make_unsigned_t<E>>(c));
}

template <class E>
std::size_t length(const E* text) noexcept {
    std::size_t n = 0;
    while (text[n] != 0) {
        ++n;
    }
    return n;
}

template <class E>
const E* scan(const E* text, E c) noexcept {
    for (;; ++text) {
        if (*text == c) {
            return text;
        }
        if (*text == 0) {
            return nullptr;
        }
    }
}

std::ptrdiff_t find(const char* text, std::size_t n, char c) noexcept {
    for (std::size_t i = 0; i < n; ++i) {
        if (text[i] == c) {
            return static_cast<std::ptrdiff_t>(i);
        }
    }
    return -1;
}

template <class E, bool fold>
std::ptrdiff_t search(const E* text, std::size_t n, const E* part, std::size_t m) noexcept {
    for (std::size_t i = 0; i + m <= n; ++i) {
        std::size_t k = 0;
        while (k < m && (fold ? lower(text[i + k]) == lower(part[k]) : text[i + k] == part[k])) {
            ++k;
        }
        if (k == m) {
            return static_cast<std::ptrdiff_t>(i);
        }
    }
    return -1;
}

template <class E, bool fold>
int compare(const E* a, const E* b) noexcept {
    for (;; ++a, ++b) {
        const int x = value(fold ? lower(*a) : *a);
        const int y = value(fold ? lower(*b) : *b);
        if (x != y || x == 0) {
            return x - y;
        }
    }
}

template <class E, bool fold>
int starts_with(const E* text, const E* prefix) noexcept {
    for (;; ++text, ++prefix) {
        if (*prefix == 0) {
            return 1;
        }
        if ((fold ? lower(*text) : *text) != (fold ? lower(*prefix) : *prefix)) {
            return 0;
        }
    }
}

std::ptrdiff_t find_any(const char* text, const char* set) noexcept {
    std::uint64_t table[4] = {};
    for (const char* c = set; *c != 0; ++c) {
        const auto byte = static_cast<unsigned char>(*c);
        table[byte / 64] |= std::uint64_t{1} << (byte % 64);
    }
    for (const char* c = text; *c != 0; ++c) {
        const auto byte = static_cast<unsigned char>(*c);
        if ((table[byte / 64] >> (byte % 64) & 1) != 0) {
            return c - text;
        }
    }
    return -1;
}

void copy_case(char* destination, const char* source) noexcept {
    for (;;) {
        const char c = *source++;
        *destination++ = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
        if (c == 0) {
            return;
        }
    }
}

}  // namespace plain

constinit const TKernelSet plain_kernels = [] {
    TKernelSet set;
    set.strlen_a = plain::length<char>;
    set.strlen_w = plain::length<char16_t>;
    set.scan_char_a = plain::scan<char>;
    set.scan_char_w = plain::scan<char16_t>;
    set.find_char_a = plain::find;
    set.search_a = plain::search<char, false>;
    set.search_a_ci = plain::search<char, true>;
    set.search_w = plain::search<char16_t, false>;
    set.search_w_ci = plain::search<char16_t, true>;
    set.compare_a = plain::compare<char, false>;
    set.compare_a_ci = plain::compare<char, true>;
    set.compare_w = plain::compare<char16_t, false>;
    set.compare_w_ci = plain::compare<char16_t, true>;
    set.starts_with_a = plain::starts_with<char, false>;
    set.starts_with_a_ci = plain::starts_with<char, true>;
    set.starts_with_w_ci = plain::starts_with<char16_t, true>;
    set.find_any_a = plain::find_any;
    set.find_any_a16 = plain::find_any;
    set.copy_case_a = plain::copy_case;
    return set;
}();

namespace {

// Larger sets than the vector form holds go the plain way.
std::ptrdiff_t find_any_sse42(const char* text, const char* set) noexcept {
    for (int n = 0; n <= 16; ++n) {
        if (set[n] == 0) {
            return sse42_kernels.find_any_a16(text, set);
        }
    }
    return plain::find_any(text, set);
}

constinit const TKernelSet sse42_wrappers = [] {
    TKernelSet set;
    set.find_any_a = find_any_sse42;
    return set;
}();

struct Choice {
    std::string_view name;
    std::uint64_t needs;
    const TKernelSet* set;
};

using namespace cpu_info;
constexpr Choice c_avx512bw{"AVX-512 BW", dispatch_avx512_bw, &avx512bw_kernels};
constexpr Choice c_avx512{"AVX-512", dispatch_avx512, &avx512_kernels};
constexpr Choice c_avx_fast{"fast AVX", dispatch_avx_fast, &avx_kernels};
constexpr Choice c_avx2{"AVX2", dispatch_avx2, &avx2_kernels};
constexpr Choice c_sse42{"SSE4.2", dispatch_sse42, &sse42_kernels};
constexpr Choice c_sse2_fast{"fast SSE2", dispatch_sse2_fast, &sse2_kernels};
constexpr Choice c_ssse3{"SSSE3", dispatch_ssse3, &sse2_kernels};
constexpr Choice c_sse2{"SSE2", 0, &sse2_kernels};
constexpr Choice c_plain{"plain", 0, &plain_kernels};

constexpr Choice wide_string_choices[] = {c_avx2, c_sse42, c_sse2};
constexpr Choice search_choices[] = {c_avx2, c_sse42, c_sse2, c_plain};
constexpr Choice strstr_choices[] = {c_sse42, c_sse2, c_plain};
constexpr Choice sse42_choices[] = {c_sse42, c_plain};
constexpr Choice sse2_choices[] = {c_sse2, c_plain};
constexpr Choice find_any_choices[] = {{"SSE4.2", dispatch_sse42, &sse42_wrappers}, c_plain};
constexpr Choice move_choices[] = {c_avx512bw, c_avx512, c_avx_fast, c_sse2_fast, c_ssse3, c_sse2};
constexpr Choice fill_choices[] = {c_avx512bw, c_avx512, c_sse2};
constexpr Choice compare_bytes_choices[] = {c_avx512bw, c_avx512, c_avx2, c_sse2};
constexpr Choice copy_case_choices[] = {c_sse42, c_sse2, c_plain};

template <class Fn>
[[gnu::noinline, gnu::cold]] Fn* pick(Fn* TKernelSet::*member, std::span<const Choice> choices) noexcept {
    for (const Choice& choice : choices) {
        Fn* entry = choice.set->*member;
        if (entry != nullptr && allowed(choice.needs)) {
            return entry;
        }
    }
    return choices.back().set->*member;
}

// Every slot starts at its resolver: the first call picks the form, stores it and goes on in it; later calls go
// straight there. Two threads that race store the same form.
template <class Fn>
struct Resolver;
template <class R, class... A>
struct Resolver<R(A...) noexcept> {
    template <std::atomic<R (*)(A...) noexcept>& slot, R (*TKernelSet::*member)(A...) noexcept, const auto& choices>
    static R resolve(A... args) noexcept {
        R (*chosen)(A...) noexcept = pick(member, std::span<const Choice>(choices));
        slot.store(chosen, std::memory_order_relaxed);
        return chosen(args...);
    }
};

#define ZORV_SLOT(member, choices)                                                                            \
    constinit std::atomic<decltype(TKernelSet::member)> member##_##choices {                                  \
        &Resolver<std::remove_pointer_t<decltype(TKernelSet::member)>>::resolve<member##_##choices,           \
                                                                                &TKernelSet::member, choices> \
    }

template <class Fn>
std::vector<TVariant<Fn>> list(Fn* TKernelSet::*member, std::span<const Choice> choices) {
    std::vector<TVariant<Fn>> variants;
    for (const Choice& choice : choices) {
        if (Fn* entry = choice.set->*member) {
            variants.push_back({choice.name, choice.needs, entry});
        }
    }
    return variants;
}

ZORV_SLOT(strlen_a, wide_string_choices);
ZORV_SLOT(strlen_w, wide_string_choices);
ZORV_SLOT(scan_char_a, sse42_choices);
ZORV_SLOT(scan_char_w, sse42_choices);
ZORV_SLOT(find_char_a, sse2_choices);
ZORV_SLOT(search_a, strstr_choices);
ZORV_SLOT(search_a_ci, strstr_choices);
ZORV_SLOT(search_a, search_choices);
ZORV_SLOT(search_a_ci, search_choices);
ZORV_SLOT(search_w, search_choices);
ZORV_SLOT(search_w_ci, search_choices);
ZORV_SLOT(compare_a, sse42_choices);
ZORV_SLOT(compare_w, sse42_choices);
ZORV_SLOT(compare_a_ci, sse42_choices);
ZORV_SLOT(compare_w_ci, sse42_choices);
ZORV_SLOT(starts_with_a, sse42_choices);
ZORV_SLOT(starts_with_a_ci, sse42_choices);
ZORV_SLOT(starts_with_w_ci, sse42_choices);
ZORV_SLOT(find_any_a, find_any_choices);
ZORV_SLOT(find_any_a16, sse42_choices);
ZORV_SLOT(copy_case_a, copy_case_choices);
ZORV_SLOT(move_bytes, move_choices);
ZORV_SLOT(move_bytes_overlap, move_choices);
ZORV_SLOT(fill_bytes, fill_choices);
ZORV_SLOT(compare_bytes, compare_bytes_choices);

constexpr char empty_a[1] = {};
constexpr char16_t empty_w[1] = {};

const char* or_empty(const char* text) noexcept {
    return text != nullptr ? text : empty_a;
}
const char16_t* or_empty(const char16_t* text) noexcept {
    return text != nullptr ? text : empty_w;
}

// The checks that every form of pos shares.
template <class E, class Fn>
std::size_t pos(std::basic_string_view<E> part, std::basic_string_view<E> text, std::ptrdiff_t offset,
                Fn* search) noexcept {
    if (part.empty() || text.empty() || offset < 1 || static_cast<std::size_t>(offset) > text.size()) {
        return 0;
    }
    const std::size_t from = static_cast<std::size_t>(offset) - 1;
    if (text.size() - from < part.size()) {
        return 0;
    }
    const std::ptrdiff_t at = search(text.data() + from, text.size() - from, part.data(), part.size());
    return at < 0 ? 0 : from + static_cast<std::size_t>(at) + 1;
}

template <class Fn>
const char* strstr_with(const char* text, const char* part, Fn* search) noexcept {
    const std::size_t part_length = strlen_a(part);
    if (part_length == 0) {
        return text;
    }
    const std::size_t length = strlen_a(text);
    if (part_length > length) {
        return nullptr;
    }
    const std::ptrdiff_t at = search(text, length, part, part_length);
    return at < 0 ? nullptr : text + at;
}

bool is_white_space(char32_t c) noexcept {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

int digit_value(char32_t c) noexcept {
    if (c >= '0' && c <= '9') {
        return static_cast<int>(c - '0');
    }
    if (c >= 'A' && c <= 'Z') {
        return static_cast<int>(c - 'A') + 10;
    }
    if (c >= 'a' && c <= 'z') {
        return static_cast<int>(c - 'a') + 10;
    }
    return 99;
}

// `next` reads the character at a position and moves past it; a zero ends the text.
template <class Signed, class Iterator, class Next>
Signed parse_integer(Iterator text, Iterator* end, int base, Next next) noexcept {
    using Unsigned = std::make_unsigned_t<Signed>;
    Iterator at = text;
    Iterator after = at;
    char32_t c = next(after);
    while (c != 0 && is_white_space(c)) {
        at = after;
        c = next(after);
    }
    bool negative = false;
    if (c == '-' || c == '+') {
        negative = c == '-';
        at = after;
        c = next(after);
    }
    auto peek = [&](Iterator from, int ahead) {
        char32_t seen = 0;
        for (int i = 0; i <= ahead; ++i) {
            seen = next(from);
            if (seen == 0) {
                return seen;
            }
        }
        return seen;
    };
    if (base == 0 || base == 16) {
        if (c == '0' && (peek(at, 1) == 'x' || peek(at, 1) == 'X')) {
            base = 16;
            next(at);
            next(at);
        } else if (c == '$') {
            base = 16;
            next(at);
        }
    }
    if (base == 0) {
        base = peek(at, 0) == '0' ? 8 : 10;
    }
    const Unsigned limit =
        negative ? Unsigned(std::numeric_limits<Signed>::max()) + 1 : Unsigned(std::numeric_limits<Signed>::max());
    const auto radix = static_cast<Unsigned>(base);
    Unsigned magnitude = 0;
    bool saturated = false;
    bool any = false;
    for (;;) {
        Iterator following = at;
        const int digit = base >= 2 && base <= 36 ? digit_value(next(following)) : 99;
        if (digit >= base) {
            break;
        }
        any = true;
        at = following;
        const auto d = static_cast<Unsigned>(digit);
        if (!saturated && (magnitude > limit / radix || (magnitude == limit / radix && d > limit % radix))) {
            saturated = true;
        }
        if (!saturated) {
            magnitude = magnitude * radix + d;
        }
    }
    if (saturated) {
        magnitude = limit;
    }
    if (end != nullptr) {
        *end = any ? at : text;
    }
    return negative ? static_cast<Signed>(Unsigned(0) - magnitude) : static_cast<Signed>(magnitude);
}

char32_t next_utf16(const char16_t*& p) noexcept {
    return *p == 0 ? 0 : char32_t{*p++};
}

char32_t next_utf8(const char*& p) noexcept {
    if (*p == 0) {
        return 0;
    }
    std::size_t available = 0;  // a character has at most 4 bytes, and a zero inside one ends it early
    while (available < 4 && p[available] != 0) {
        ++available;
    }
    std::size_t position = 0;
    const char32_t c = next_code_point(std::string_view(p, available), position);
    p += position;
    return c;
}

}  // namespace

bool allowed(std::uint64_t needs) noexcept {
    return (cpu_info::dispatch_bits() & needs) == needs;
}

const TVariantTable& variants() noexcept {
    struct Lists {
        std::vector<TVariant<StrlenA>> strlen_a = list(&TKernelSet::strlen_a, wide_string_choices);
        std::vector<TVariant<StrlenW>> strlen_w = list(&TKernelSet::strlen_w, wide_string_choices);
        std::vector<TVariant<ScanCharA>> scan_char_a = list(&TKernelSet::scan_char_a, sse42_choices);
        std::vector<TVariant<ScanCharW>> scan_char_w = list(&TKernelSet::scan_char_w, sse42_choices);
        std::vector<TVariant<FindCharA>> char_pos_a = list(&TKernelSet::find_char_a, sse2_choices);
        std::vector<TVariant<SearchA>> strstr_a = list(&TKernelSet::search_a, strstr_choices);
        std::vector<TVariant<SearchA>> stristr_a = list(&TKernelSet::search_a_ci, strstr_choices);
        std::vector<TVariant<SearchA>> pos_a = list(&TKernelSet::search_a, search_choices);
        std::vector<TVariant<SearchA>> pos_a_ci = list(&TKernelSet::search_a_ci, search_choices);
        std::vector<TVariant<SearchW>> pos_w = list(&TKernelSet::search_w, search_choices);
        std::vector<TVariant<SearchW>> pos_w_ci = list(&TKernelSet::search_w_ci, search_choices);
        std::vector<TVariant<CompareA>> compare_a = list(&TKernelSet::compare_a, sse42_choices);
        std::vector<TVariant<CompareA>> compare_a_ci = list(&TKernelSet::compare_a_ci, sse42_choices);
        std::vector<TVariant<CompareA>> starts_with_a = list(&TKernelSet::starts_with_a, sse42_choices);
        std::vector<TVariant<CompareA>> starts_with_a_ci = list(&TKernelSet::starts_with_a_ci, sse42_choices);
        std::vector<TVariant<CompareW>> compare_w = list(&TKernelSet::compare_w, sse42_choices);
        std::vector<TVariant<CompareW>> compare_w_ci = list(&TKernelSet::compare_w_ci, sse42_choices);
        std::vector<TVariant<CompareW>> starts_with_w_ci = list(&TKernelSet::starts_with_w_ci, sse42_choices);
        std::vector<TVariant<FindAnyA>> find_any_a = list(&TKernelSet::find_any_a, find_any_choices);
        std::vector<TVariant<FindAnyA>> find_any_a16 = list(&TKernelSet::find_any_a16, sse42_choices);
        std::vector<TVariant<CopyCaseA>> copy_case_a = list(&TKernelSet::copy_case_a, copy_case_choices);
        std::vector<TVariant<MoveBytes>> move_bytes = list(&TKernelSet::move_bytes, move_choices);
        std::vector<TVariant<MoveBytes>> move_bytes_overlap = list(&TKernelSet::move_bytes_overlap, move_choices);
        std::vector<TVariant<FillBytes>> fill_bytes = list(&TKernelSet::fill_bytes, fill_choices);
        std::vector<TVariant<CompareBytes>> compare_bytes = list(&TKernelSet::compare_bytes, compare_bytes_choices);
    };
    static const Lists lists;
    static const TVariantTable table{lists.strlen_a,           lists.strlen_w,
                                     lists.scan_char_a,        lists.scan_char_w,
                                     lists.char_pos_a,         lists.strstr_a,
                                     lists.stristr_a,          lists.pos_a,
                                     lists.pos_a_ci,           lists.pos_w,
                                     lists.pos_w_ci,           lists.compare_a,
                                     lists.compare_a_ci,       lists.starts_with_a,
                                     lists.starts_with_a_ci,   lists.compare_w,
                                     lists.compare_w_ci,       lists.starts_with_w_ci,
                                     lists.find_any_a,         lists.find_any_a16,
                                     lists.copy_case_a,        lists.move_bytes,
                                     lists.move_bytes_overlap, lists.fill_bytes,
                                     lists.compare_bytes};
    return table;
}

std::uint32_t non_temporal_threshold() noexcept {
    static const std::uint32_t threshold = [] {
        const std::uint64_t bytes = std::uint64_t{cpu_info::record().l3.size_kib} * 512;
        return static_cast<std::uint32_t>(bytes > 0xFFFFFFFF ? 0xFFFFFFFF : bytes);
    }();
    return threshold;
}

std::size_t strlen_a(const char* text) noexcept {
    return strlen_a_wide_string_choices.load(std::memory_order_relaxed)(text);
}
std::size_t strlen_w(const char16_t* text) noexcept {
    return strlen_w_wide_string_choices.load(std::memory_order_relaxed)(text);
}
std::size_t strlen_w(const char* text) noexcept {
    return strlen_a(text);
}

const char* scan_char_a(const char* text, char c) noexcept {
    return text == nullptr ? nullptr : scan_char_a_sse42_choices.load(std::memory_order_relaxed)(text, c);
}
const char16_t* scan_char_w(const char16_t* text, char16_t c) noexcept {
    return text == nullptr ? nullptr : scan_char_w_sse42_choices.load(std::memory_order_relaxed)(text, c);
}
const char* scan_char_w(const char* text, char32_t c) noexcept {
    if (c < 0x80) {
        return scan_char_a(text, static_cast<char>(c));
    }
    std::string sequence;
    append_utf8(sequence, c);
    return text == nullptr ? nullptr : strstr_a(text, sequence.c_str());
}

std::ptrdiff_t char_pos_a(char c, std::string_view text, std::ptrdiff_t start) noexcept {
    if (text.data() == nullptr || start < 0 || static_cast<std::size_t>(start) >= text.size()) {
        return -1;
    }
    const auto from = static_cast<std::size_t>(start);
    const std::ptrdiff_t at =
        find_char_a_sse2_choices.load(std::memory_order_relaxed)(text.data() + from, text.size() - from, c);
    return at < 0 ? -1 : at + start;
}

const char* strstr_a(const char* text, const char* part) noexcept {
    return strstr_with(text, part, search_a_strstr_choices.load(std::memory_order_relaxed));
}
const char* stristr_a(const char* text, const char* part) noexcept {
    return strstr_with(text, part, search_a_ci_strstr_choices.load(std::memory_order_relaxed));
}

std::size_t pos_a(std::string_view part, std::string_view text, std::ptrdiff_t offset) noexcept {
    return pos(part, text, offset, search_a_search_choices.load(std::memory_order_relaxed));
}
std::size_t pos_a_ci(std::string_view part, std::string_view text, std::ptrdiff_t offset) noexcept {
    return pos(part, text, offset, search_a_ci_search_choices.load(std::memory_order_relaxed));
}
std::size_t pos_w(std::u16string_view part, std::u16string_view text, std::ptrdiff_t offset) noexcept {
    return pos(part, text, offset, search_w_search_choices.load(std::memory_order_relaxed));
}
std::size_t pos_w_ci(std::u16string_view part, std::u16string_view text, std::ptrdiff_t offset) noexcept {
    return pos(part, text, offset, search_w_ci_search_choices.load(std::memory_order_relaxed));
}
std::size_t pos_w(std::string_view part, std::string_view text, std::ptrdiff_t offset) noexcept {
    return pos_a(part, text, offset);
}
std::size_t pos_w_ci(std::string_view part, std::string_view text, std::ptrdiff_t offset) noexcept {
    return pos_a_ci(part, text, offset);
}

int compare_a(const char* a, const char* b) noexcept {
    return compare_a_sse42_choices.load(std::memory_order_relaxed)(or_empty(a), or_empty(b));
}
int compare_w(const char16_t* a, const char16_t* b) noexcept {
    return compare_w_sse42_choices.load(std::memory_order_relaxed)(or_empty(a), or_empty(b));
}
int compare_w(const char* a, const char* b) noexcept {
    return compare_a(a, b);
}
int compare_a_ci(const char* a, const char* b) noexcept {
    return compare_a_ci_sse42_choices.load(std::memory_order_relaxed)(or_empty(a), or_empty(b));
}
int compare_w_ci(const char16_t* a, const char16_t* b) noexcept {
    return compare_w_ci_sse42_choices.load(std::memory_order_relaxed)(or_empty(a), or_empty(b));
}
int compare_w_ci(const char* a, const char* b) noexcept {
    return compare_a_ci(a, b);
}

int compare_n_w(const char16_t* a, const char16_t* b, std::size_t n) noexcept {
    for (std::size_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) {
            return int{a[i]} - int{b[i]};
        }
    }
    return 0;
}

int starts_with_a(const char* text, const char* prefix) noexcept {
    return text == nullptr ? 0 : starts_with_a_sse42_choices.load(std::memory_order_relaxed)(text, or_empty(prefix));
}
int starts_with_a_ci(const char* text, const char* prefix) noexcept {
    return text == nullptr ? 0 : starts_with_a_ci_sse42_choices.load(std::memory_order_relaxed)(text, or_empty(prefix));
}
int starts_with_w_ci(const char16_t* text, const char16_t* prefix) noexcept {
    return text == nullptr ? 0 : starts_with_w_ci_sse42_choices.load(std::memory_order_relaxed)(text, or_empty(prefix));
}
int starts_with_w_ci(const char* text, const char* prefix) noexcept {
    return starts_with_a_ci(text, prefix);
}

std::ptrdiff_t find_any_a(const char* text, const char* set) noexcept {
    return text == nullptr ? -1 : find_any_a_find_any_choices.load(std::memory_order_relaxed)(text, or_empty(set));
}
std::ptrdiff_t find_any_a16(const char* text, const char* set) noexcept {
    return text == nullptr ? -1 : find_any_a16_sse42_choices.load(std::memory_order_relaxed)(text, or_empty(set));
}

void copy_case_a(char* destination, const char* source) noexcept {
    copy_case_a_copy_case_choices.load(std::memory_order_relaxed)(destination, source);
}

std::string ansi_upper_case(std::string_view text) {
    std::string copy(text);
    // A zero ends a byte string, so each piece between zeros is mapped on its own.
    for (std::size_t at = 0; at < copy.size(); at += strlen_a(copy.c_str() + at) + 1) {
        copy_case_a(copy.data() + at, copy.c_str() + at);
    }
    return copy;
}

void move_bytes(void* destination, const void* source, std::size_t n) noexcept {
    move_bytes_move_choices.load(std::memory_order_relaxed)(destination, source, n);
}
void move_bytes_overlap(void* destination, const void* source, std::size_t n) noexcept {
    move_bytes_overlap_move_choices.load(std::memory_order_relaxed)(destination, source, n);
}
void fill_bytes(void* destination, std::uint8_t value, std::size_t n) noexcept {
    fill_bytes_fill_choices.load(std::memory_order_relaxed)(destination, value, n);
}
int compare_bytes(const void* a, const void* b, std::size_t n) noexcept {
    return compare_bytes_compare_bytes_choices.load(std::memory_order_relaxed)(a, b, n);
}

std::int32_t parse_int32(const char16_t* text, const char16_t** end, int base) noexcept {
    return text == nullptr ? 0 : parse_integer<std::int32_t>(text, end, base, next_utf16);
}
std::int64_t parse_int64(const char16_t* text, const char16_t** end, int base) noexcept {
    return text == nullptr ? 0 : parse_integer<std::int64_t>(text, end, base, next_utf16);
}
std::int32_t parse_int32(const char* text, const char** end, int base) noexcept {
    return text == nullptr ? 0 : parse_integer<std::int32_t>(text, end, base, next_utf8);
}
std::int64_t parse_int64(const char* text, const char** end, int base) noexcept {
    return text == nullptr ? 0 : parse_integer<std::int64_t>(text, end, base, next_utf8);
}

}  // namespace zorv::fast_runtime
