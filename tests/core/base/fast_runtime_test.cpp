#include <gtest/gtest.h>
#include <strings.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>

#include "core/base/fast_runtime.hpp"
#include "core/base/fast_runtime.variants.hpp"

namespace zorv {
namespace {

using namespace fast_runtime;

// Two pages, the second unreadable: whatever is placed at the end of the first may not be read past.
class GuardedPage {
public:
    GuardedPage() {
        page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        memory_ =
            static_cast<char*>(mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        EXPECT_NE(memory_, MAP_FAILED);
        EXPECT_EQ(mprotect(memory_ + page_, page_, PROT_NONE), 0);
    }
    GuardedPage(const GuardedPage&) = delete;
    GuardedPage& operator=(const GuardedPage&) = delete;
    ~GuardedPage() { munmap(memory_, 2 * page_); }

    /// A copy of `text` and its terminator that ends at the guard page.
    template <class E>
    E* place(std::basic_string_view<E> text) {
        E* copy = reinterpret_cast<E*>(memory_ + page_) - text.size() - 1;
        std::memcpy(copy, text.data(), text.size() * sizeof(E));
        copy[text.size()] = 0;
        return copy;
    }
    /// A copy without terminator that ends at the guard page.
    const char* place_counted(std::string_view text) {
        char* copy = memory_ + page_ - text.size();
        std::memcpy(copy, text.data(), text.size());
        return copy;
    }
    /// The first page, to place strings at the page start too.
    char* start() { return memory_; }

private:
    std::size_t page_ = 0;
    char* memory_ = nullptr;
};

// Texts with few distinct bytes, so that parts match often; with letters in both cases and bytes above 127.
std::string random_text(std::mt19937& random, std::size_t max_length, std::string_view alphabet = "aAbB[z\xE9\x80") {
    std::string text(std::uniform_int_distribution<std::size_t>(0, max_length)(random), ' ');
    for (char& c : text) {
        c = alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(random)];
    }
    return text;
}

template <class Fn>
auto allowed_variants(std::span<const TVariant<Fn>> all) {
    std::vector<TVariant<Fn>> usable;
    for (const TVariant<Fn>& variant : all) {
        if (allowed(variant.needs)) {
            usable.push_back(variant);
        }
    }
    EXPECT_FALSE(usable.empty());
    return usable;
}

int sign(int value) {
    return (value > 0) - (value < 0);
}

int expected_difference(std::string_view a, std::string_view b, bool fold) {
    for (std::size_t i = 0;; ++i) {
        int x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        int y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        if (fold) {
            x = x >= 'A' && x <= 'Z' ? x + 32 : x;
            y = y >= 'A' && y <= 'Z' ? y + 32 : y;
        }
        if (x != y || x == 0) {
            return x - y;
        }
    }
}

std::u16string widen(std::string_view text) {
    // Bytes above 127 become characters above 255 as well, to test the unsigned 16-bit order.
    std::u16string wide;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        wide += static_cast<char16_t>(byte < 128 ? byte : 0xFF00 + byte);
    }
    return wide;
}

TEST(FastRuntime, ZeroTerminatedFormsEqualLibcUpToAGuardPage) {
    GuardedPage page;
    std::mt19937 random(7);
    const TVariantTable& table = variants();
    for (int round = 0; round < 600; ++round) {
        const std::string a = random_text(random, round < 300 ? 40 : 300);
        const std::string b = random() % 3 == 0 ? a : random_text(random, 40);
        const char* text = page.place<char>(a);
        const char* other = b.c_str();  // in ordinary memory, so the two differ in alignment
        const std::string set = random_text(random, round % 2 == 0 ? 6 : 24, "abzAB[\xE9#");

        for (const auto& v : allowed_variants(table.strlen_a)) {
            EXPECT_EQ(v.entry(text), a.size()) << v.name;
        }
        for (const auto& v : allowed_variants(table.scan_char_a)) {
            for (const char c : {'a', 'z', '\xE9', '\0', '#'}) {
                EXPECT_EQ(v.entry(text, c), std::strchr(text, c)) << v.name << " " << c;
            }
        }
        for (const auto& v : allowed_variants(table.compare_a)) {
            EXPECT_EQ(sign(v.entry(text, other)), sign(std::strcmp(text, other))) << v.name;
            EXPECT_EQ(v.entry(other, text), expected_difference(b, a, false)) << v.name;
        }
        for (const auto& v : allowed_variants(table.compare_a_ci)) {
            EXPECT_EQ(sign(v.entry(text, other)), sign(strcasecmp(text, other))) << v.name;
            EXPECT_EQ(v.entry(text, other), expected_difference(a, b, true)) << v.name;
        }
        for (const auto& v : allowed_variants(table.starts_with_a)) {
            EXPECT_EQ(v.entry(text, other), std::strncmp(text, other, b.size()) == 0 ? 1 : 0) << v.name;
            EXPECT_EQ(v.entry(other, text), std::strncmp(other, text, a.size()) == 0 ? 1 : 0) << v.name;
        }
        for (const auto& v : allowed_variants(table.starts_with_a_ci)) {
            EXPECT_EQ(v.entry(other, text), strncasecmp(other, text, a.size()) == 0 ? 1 : 0) << v.name;
        }
        const std::size_t span = std::strcspn(text, set.c_str());
        for (const auto& v : allowed_variants(table.find_any_a)) {
            EXPECT_EQ(v.entry(text, set.c_str()), span == a.size() ? -1 : static_cast<std::ptrdiff_t>(span))
                << v.name << " " << set;
        }
        if (set.size() <= 16) {
            for (const auto& v : allowed_variants(table.find_any_a16)) {
                EXPECT_EQ(v.entry(text, set.c_str()), span == a.size() ? -1 : static_cast<std::ptrdiff_t>(span))
                    << v.name;
            }
        }
        std::string upper = a;
        for (char& c : upper) {
            c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
        }
        for (const auto& v : allowed_variants(table.copy_case_a)) {
            std::string output(a.size() + 2, '\x7F');
            v.entry(output.data() + 1, text);
            EXPECT_EQ(output, "\x7F" + upper + std::string(1, '\0')) << v.name;  // nothing written past the end
            char* in_place = page.place<char>(a);
            v.entry(in_place, in_place);
            EXPECT_EQ(std::string_view(in_place), upper) << v.name;
        }
    }
}

TEST(FastRuntime, WideFormsAgreeWithTheStandardLibrary) {
    GuardedPage page;
    std::mt19937 random(11);
    const TVariantTable& table = variants();
    for (int round = 0; round < 400; ++round) {
        const std::u16string a = widen(random_text(random, 150));
        const std::u16string b = random() % 3 == 0 ? a : widen(random_text(random, 30));
        const char16_t* text = page.place<char16_t>(a);
        const char16_t* other = b.c_str();
        auto fold = [](std::u16string s) {
            for (char16_t& c : s) {
                c = c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
            }
            return s;
        };
        for (const auto& v : allowed_variants(table.strlen_w)) {
            EXPECT_EQ(v.entry(text), a.size()) << v.name;
        }
        for (const auto& v : allowed_variants(table.scan_char_w)) {
            for (const char16_t c : {u'a', u'\xFFE9', u'\0', u'#'}) {
                const std::size_t at = std::u16string_view(text, a.size() + 1).find(c);
                EXPECT_EQ(v.entry(text, c), at == std::u16string_view::npos ? nullptr : text + at) << v.name;
            }
        }
        for (const auto& v : allowed_variants(table.compare_w)) {
            EXPECT_EQ(sign(v.entry(text, other)), sign(a.compare(b))) << v.name;
        }
        for (const auto& v : allowed_variants(table.compare_w_ci)) {
            EXPECT_EQ(sign(v.entry(other, text)), sign(fold(b).compare(fold(a)))) << v.name;
        }
        for (const auto& v : allowed_variants(table.starts_with_w_ci)) {
            EXPECT_EQ(v.entry(other, text), fold(b).starts_with(fold(a)) ? 1 : 0) << v.name;
        }
        if (!b.empty() && b.size() <= a.size()) {
            for (const auto& v : allowed_variants(table.pos_w)) {
                const std::size_t at = a.find(b);
                EXPECT_EQ(v.entry(text, a.size(), b.data(), b.size()),
                          at == std::u16string::npos ? -1 : static_cast<std::ptrdiff_t>(at))
                    << v.name;
            }
            for (const auto& v : allowed_variants(table.pos_w_ci)) {
                const std::size_t at = fold(a).find(fold(b));
                EXPECT_EQ(v.entry(text, a.size(), b.data(), b.size()),
                          at == std::u16string::npos ? -1 : static_cast<std::ptrdiff_t>(at))
                    << v.name;
            }
        }
    }
}

TEST(FastRuntime, SearchesEqualMemmemAndStrcasestr) {
    GuardedPage page;
    std::mt19937 random(3);
    const TVariantTable& table = variants();
    for (int round = 0; round < 3000; ++round) {
        const std::string haystack = random_text(random, round < 2000 ? 80 : 2000, "aAbB");
        std::string needle = random_text(random, 1 + round % 9, "aAbB");
        if (needle.empty() || needle.size() > haystack.size()) {
            continue;
        }
        if (round % 4 == 0) {
            needle = haystack.substr(random() % (haystack.size() - needle.size() + 1), needle.size());
        }
        const char* text = page.place_counted(haystack);
        const void* found = memmem(text, haystack.size(), needle.data(), needle.size());
        const std::ptrdiff_t expected = found == nullptr ? -1 : static_cast<const char*>(found) - text;
        for (const auto* list : {&table.pos_a, &table.strstr_a}) {
            for (const auto& v : allowed_variants(*list)) {
                EXPECT_EQ(v.entry(text, haystack.size(), needle.data(), needle.size()), expected) << v.name;
            }
        }
        const char* terminated = page.place<char>(haystack);  // the page holds one text at a time
        const char* ci = strcasestr(terminated, needle.c_str());
        const std::ptrdiff_t expected_ci = ci == nullptr ? -1 : ci - terminated;
        EXPECT_EQ(strstr_a(terminated, needle.c_str()), std::strstr(terminated, needle.c_str()));
        EXPECT_EQ(stristr_a(terminated, needle.c_str()), ci);
        text = page.place_counted(haystack);
        for (const auto* list : {&table.pos_a_ci, &table.stristr_a}) {
            for (const auto& v : allowed_variants(*list)) {
                EXPECT_EQ(v.entry(text, haystack.size(), needle.data(), needle.size()), expected_ci) << v.name;
            }
        }
        const char* single = text;
        for (const auto& v : allowed_variants(table.char_pos_a)) {
            const void* first = std::memchr(single, 'b', haystack.size());
            EXPECT_EQ(v.entry(single, haystack.size(), 'b'),
                      first == nullptr ? -1 : static_cast<const char*>(first) - single)
                << v.name;
        }
    }
}

TEST(FastRuntime, MemoryFormsEqualMemcpyMemmoveMemsetMemcmp) {
    std::mt19937 random(5);
    const TVariantTable& table = variants();
    std::vector<unsigned char> source(70000);
    for (unsigned char& byte : source) {
        byte = static_cast<unsigned char>(random());
    }
    const std::size_t sizes[] = {0,  1,   2,   3,   7,   8,   15,  16,  17,  31,   32,   33,   63,   64,
                                 65, 100, 127, 128, 129, 200, 255, 256, 257, 1000, 4095, 4096, 4097, 65536};
    for (const std::size_t n : sizes) {
        for (const std::size_t offset : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{33}}) {
            const unsigned char* from = source.data() + offset;
            for (const auto& v : allowed_variants(table.move_bytes)) {
                std::vector<unsigned char> expected(n + 80, 0xAA);
                std::vector<unsigned char> actual = expected;
                std::memcpy(expected.data() + 3 + offset, from, n);
                v.entry(actual.data() + 3 + offset, from, n);
                EXPECT_EQ(actual, expected) << v.name << " " << n << "+" << offset;
            }
            for (const auto& v : allowed_variants(table.move_bytes_overlap)) {
                for (const std::ptrdiff_t shift : {-65, -33, -1, 0, 1, 5, 31, 64, 100}) {
                    std::vector<unsigned char> expected(source.begin(), source.begin() + n + 300);
                    std::vector<unsigned char> actual = expected;
                    const std::size_t at = 150 + offset;
                    std::memmove(expected.data() + at + shift, expected.data() + at, n);
                    v.entry(actual.data() + at + shift, actual.data() + at, n);
                    EXPECT_EQ(actual, expected) << v.name << " " << n << "+" << offset << " by " << shift;
                }
            }
            for (const auto& v : allowed_variants(table.fill_bytes)) {
                std::vector<unsigned char> expected(n + 80, 0xAA);
                std::vector<unsigned char> actual = expected;
                std::memset(expected.data() + offset, 0x5C, n);
                v.entry(actual.data() + offset, 0x5C, n);
                EXPECT_EQ(actual, expected) << v.name << " " << n << "+" << offset;
            }
            for (const auto& v : allowed_variants(table.compare_bytes)) {
                std::vector<unsigned char> copy(from, from + n);
                EXPECT_EQ(v.entry(copy.data(), from, n), 0) << v.name;
                if (n > 0) {
                    const std::size_t at = random() % n;
                    copy[at] = static_cast<unsigned char>(copy[at] ^ (1 + random() % 255));
                    EXPECT_EQ(sign(v.entry(copy.data(), from, n)), sign(std::memcmp(copy.data(), from, n))) << v.name;
                    EXPECT_EQ(v.entry(copy.data(), from, n), int{copy[at]} - int{from[at]}) << v.name;
                }
            }
        }
    }
}

TEST(FastRuntime, EdgeCasesOfTheDispatchedRoutines) {
    EXPECT_EQ(pos_a("b", "abc", 1), 2U);
    EXPECT_EQ(pos_a("b", "abc", 3), 0U);
    EXPECT_EQ(pos_a("c", "abc", 3), 3U);
    EXPECT_EQ(pos_a("", "abc", 1), 0U);
    EXPECT_EQ(pos_a("b", "abc", 0), 0U);
    EXPECT_EQ(pos_a("b", "abc", 4), 0U);
    EXPECT_EQ(pos_a("bcd", "abc", 1), 0U);
    EXPECT_EQ(pos_a("b", std::string_view(), 1), 0U);
    EXPECT_EQ(pos_a_ci("BC", "xabc", 2), 3U);
    EXPECT_EQ(pos_w(u"\xFFE9", u"a\xFFE9", 1), 2U);
    EXPECT_EQ(pos_w_ci(u"AB", u"xab", 1), 2U);
    EXPECT_EQ(pos_w_ci("é B", "xé b"), 2U);  // UTF-8: positions in bytes

    EXPECT_EQ(char_pos_a('c', "abc", 0), 2);
    EXPECT_EQ(char_pos_a('c', "abc", 3), -1);
    EXPECT_EQ(char_pos_a('a', "abca", 1), 3);
    EXPECT_EQ(char_pos_a('a', std::string_view(), 0), -1);

    const char* abc = "abc";
    EXPECT_EQ(strstr_a(abc, ""), abc);
    EXPECT_EQ(strstr_a(abc, "abcd"), nullptr);
    EXPECT_EQ(scan_char_a(abc, '\0'), abc + 3);
    EXPECT_EQ(scan_char_a(nullptr, 'a'), nullptr);
    EXPECT_STREQ(scan_char_w("xaé", U'é'), "é");

    EXPECT_EQ(compare_a(nullptr, nullptr), 0);
    EXPECT_EQ(compare_a(nullptr, ""), 0);
    EXPECT_LT(compare_a(nullptr, "a"), 0);
    EXPECT_GT(compare_a("a", nullptr), 0);
    EXPECT_LT(compare_a("abc", "abd"), 0);
    EXPECT_GT(compare_a("\xE9", "a"), 0);  // unsigned bytes
    EXPECT_EQ(compare_a_ci("ABC", "abc"), 0);
    EXPECT_GT(compare_w(u"\xFFE9", u"a"), 0);
    EXPECT_EQ(compare_n_w(u"ab\0x", u"ab\0y", 3), 0);
    EXPECT_LT(compare_n_w(u"ab\0x", u"ab\0y", 4), 0);

    EXPECT_EQ(starts_with_a("abc", ""), 1);
    EXPECT_EQ(starts_with_a("abc", nullptr), 1);
    EXPECT_EQ(starts_with_a(nullptr, "a"), 0);
    EXPECT_EQ(starts_with_a("abc", "abcd"), 0);
    EXPECT_EQ(starts_with_w_ci(u"ABC", u"ab"), 1);

    EXPECT_EQ(find_any_a("hello, world", ",;"), 5);
    EXPECT_EQ(find_any_a("hello", ""), -1);
    EXPECT_EQ(find_any_a(nullptr, "a"), -1);
    EXPECT_EQ(find_any_a("xyz", "abcdefghijklmnopqrstuvwz"), 2);  // a set larger than 16

    EXPECT_EQ(ansi_upper_case("straße 9 é a"), "STRAßE 9 é A");
    EXPECT_EQ(ansi_upper_case(std::string_view("a\0b", 3)), std::string_view("A\0B", 3));

    std::string shifted = "0123456789";
    shifted.resize(120, 'x');
    std::string expected = shifted;
    std::memmove(expected.data() + 1, expected.data(), 100);
    move_bytes_overlap(shifted.data() + 1, shifted.data(), 100);
    EXPECT_EQ(shifted, expected);
    EXPECT_EQ(compare_bytes("a", "b", 0), 0);
    EXPECT_LT(compare_bytes("a", "b", 1), 0);
}

TEST(FastRuntime, IntegersWithRadixPrefixes) {
    struct Case {
        std::u16string_view text;
        int base;
        std::int64_t value;
        std::size_t end;  // where the number ends
    };
    for (const Case& c :
         {Case{u"  -12", 10, -12, 5}, Case{u"2147483648", 10, 2147483647, 10},
          Case{u"-2147483649", 10, -2147483648LL, 11}, Case{u"-2147483648", 10, -2147483648LL, 11},
          Case{u"12a", 10, 12, 2}, Case{u"0x1F", 0, 31, 4}, Case{u"$1f", 0, 31, 3}, Case{u"0X1f", 16, 31, 4},
          Case{u"017", 0, 15, 3}, Case{u"19", 0, 19, 2}, Case{u"178", 8, 15, 2}, Case{u"+zz", 36, 1295, 3},
          Case{u"\u00A0\u30007", 10, 7, 3}, Case{u"x", 10, 0, 0}, Case{u"99999999999999999999x", 10, 2147483647, 20}}) {
        const char16_t* end = nullptr;
        const std::u16string text(c.text);
        EXPECT_EQ(parse_int32(text.c_str(), &end, c.base), c.value) << c.end;
        EXPECT_EQ(static_cast<std::size_t>(end - text.c_str()), c.end) << c.value;
    }
    const char16_t* untouched = u"";
    EXPECT_EQ(parse_int32(static_cast<const char16_t*>(nullptr), &untouched, 10), 0);
    EXPECT_EQ(*untouched, 0);
    EXPECT_EQ(parse_int64(u"-9223372036854775809", nullptr, 10), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(parse_int64(u"9223372036854775807", nullptr, 10), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(parse_int64(u"0x7fffffffffffffff1", nullptr, 0), std::numeric_limits<std::int64_t>::max());
    const char* end = nullptr;
    const char* text = "\u00A0 -0x10z";
    EXPECT_EQ(parse_int32(text, &end, 0), -16);
    EXPECT_STREQ(end, "z");
}

}  // namespace
}  // namespace zorv
