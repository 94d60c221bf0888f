#include <gtest/gtest.h>

#include <random>

#include "core/base/strings.hpp"
#include "core/base/unicode.hpp"
#include "core/text/strings.encoding.base64.hpp"
#include "core/text/strings.encoding.hex.hpp"
#include "core/text/strings.encoding.html.hpp"
#include "core/text/strings.encoding.oid.hpp"
#include "core/text/strings.encoding.url.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

using namespace std::string_view_literals;

/// Byte strings of every length from 1 to 64, with all byte values, plus some UTF-8 text.
std::vector<std::string> sample_bytes() {
    std::mt19937 random(20240917);
    std::vector<std::string> samples = {"a b~", "é", "Tom & Jerry?x=1&y=%", std::string("\0\xFF\x80", 3)};
    for (std::size_t length = 1; length <= 64; ++length) {
        std::string bytes(length, '\0');
        for (char& c : bytes) {
            c = static_cast<char>(random() & 0xFF);
        }
        samples.push_back(bytes);
    }
    return samples;
}

/// Runs `expression` of Python over each sample (as `b`, bytes) and gives one line of output per sample.
std::vector<std::string> python_lines(std::string_view expression, const std::vector<std::string>& samples) {
    std::string input;
    for (const std::string& sample : samples) {
        input += bytes_to_hex(sample) + "\n";
    }
    const std::string script =
        "import base64, urllib.parse, re, sys\n"
        "for line in sys.stdin.read().splitlines():\n"
        "    b = bytes.fromhex(line)\n"
        "    print(" +
        std::string(expression) + ")\n";
    return split_copy(test::python_output(script, {}, input), "\n", EmptyPieces::drop);
}

TEST(Base64, RfcVectorsInBothAlphabets) {
    const std::pair<std::string_view, std::string_view> vectors[] = {{"", ""},
                                                                     {"f", "Zg=="},
                                                                     {"fo", "Zm8="},
                                                                     {"foo", "Zm9v"},
                                                                     {"foob", "Zm9vYg=="},
                                                                     {"fooba", "Zm9vYmE="},
                                                                     {"foobar", "Zm9vYmFy"}};
    for (const auto& [bytes, text] : vectors) {
        EXPECT_EQ(base64_encode_raw(bytes), text);
        EXPECT_EQ(base64_encode_raw(bytes, Base64Alphabet::url_safe), text);
        const DecodedBytes decoded = base64_decode(text);
        EXPECT_TRUE(decoded.valid) << text;
        EXPECT_EQ(text_of(decoded.value), bytes);
        EXPECT_EQ(bytes_to_hex(bytes, LetterCase::upper), std::string_view("666F6F626172").substr(0, 2 * bytes.size()));
    }
    EXPECT_EQ(base64_encode_raw("\xFB\xFF"), "+/8=");
    EXPECT_EQ(base64_encode_raw("\xFB\xFF", Base64Alphabet::url_safe), "-_8=");
    EXPECT_EQ(text_of(base64_decode("-_8=").value), "\xFB\xFF");
    EXPECT_EQ(text_of(base64_decode("+/8=").value), "\xFB\xFF");
    EXPECT_EQ(text_of(base64_encode_text("é", ETextEncoding::te_utf16le)), "6QA=");
    EXPECT_EQ(text_of(base64_encode_text("é", ETextEncoding::te_8bit)), "6Q==");
}

TEST(Base64, AgreesWithPython) {
    const std::vector<std::string> samples = sample_bytes();
    const auto standard = python_lines("base64.b64encode(b).decode()", samples);
    const auto url_safe = python_lines("base64.urlsafe_b64encode(b).decode()", samples);
    ASSERT_EQ(standard.size(), samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const std::size_t line = i;
        EXPECT_EQ(base64_encode_raw(samples[i]), standard[line]);
        EXPECT_EQ(base64_encode_raw(samples[i], Base64Alphabet::url_safe), url_safe[line]);
        // Line breaks and blanks inside, as in a PEM body or a mail, are skipped.
        std::string wrapped = standard[line];
        for (std::size_t at = 4; at < std::min(wrapped.find('='), wrapped.size()); at += 6) {
            wrapped.insert(at, at % 4 == 0 ? "\r\n" : " ");
        }
        const DecodedBytes decoded = base64_decode(wrapped);
        EXPECT_TRUE(decoded.valid) << wrapped;
        EXPECT_EQ(text_of(decoded.value), samples[i]);
    }
}

TEST(Base64, ValidityOfDamagedTexts) {
    struct Case {
        std::string_view text;
        std::string_view bytes;
        bool valid;
    };
    const Case cases[] = {
        {"YQ==", "a", true},   {"YQ", "a", true},          {"YQ=x", "a", false},         {"YW*", "a", false},
        {"YW*Jj", "a", false}, {"YWJj=", "abc", true},     {" \tYWJj\r\n", "abc", true}, {"", "", true},
        {"Y", "", true},       {"YQ=\0junk"sv, "a", true}, {"YW\0Jj"sv, "a", true},      {"é", "", false},
    };
    for (const Case& c : cases) {
        const DecodedBytes decoded = base64_decode(c.text);
        EXPECT_EQ(decoded.valid, c.valid) << c.text;
        EXPECT_EQ(text_of(decoded.value), c.bytes) << c.text;
        EXPECT_EQ(base64_decode(utf8_to_utf16(c.text)).valid, c.valid) << c.text;
        EXPECT_EQ(base64_decode_text_to_raw(c.text).valid, c.valid) << c.text;
    }
    EXPECT_FALSE(base64_decode(u"YQ\u0141=").valid);
    EXPECT_TRUE(base64_decode("YQ=-").valid);
    EXPECT_FALSE(base64_decode_raw_string("YQ=-").valid);
    EXPECT_TRUE(base64_decode_raw_string("YQ==").valid);
}

TEST(Base64, DecodingIntoAFixedSizeAndAtAnOffset) {
    std::array<std::byte, 3> three{};
    EXPECT_TRUE(base64_decode_into("YWJjZGVm", three));
    EXPECT_EQ(text_of(three), "abc");
    EXPECT_FALSE(base64_decode_into("YW", three));

    const DecodedBytes at = base64_decode_at("key:YWJj", 4, 3);
    EXPECT_TRUE(at.valid);
    EXPECT_EQ(text_of(at.value), "abc");
    EXPECT_TRUE(base64_decode_at("x=YQ==", 2, 1).valid);
    EXPECT_FALSE(base64_decode_at("x=YWJj", 2, 2).valid);
    EXPECT_FALSE(base64_decode_at("x=YQ", 2, 4).valid);
    EXPECT_FALSE(base64_decode_at("x=YQ*", 2, 1).valid);
    EXPECT_FALSE(base64_decode_at("x=YWJj; more", 2, 3).valid);
    EXPECT_TRUE(base64_decode_at("x=YQ= more", 2, 1).valid);
    EXPECT_FALSE(base64_decode_at("x", 5, 1).valid);
}

TEST(Hex, AgreesWithPythonBothWays) {
    const std::vector<std::string> samples = sample_bytes();
    const auto upper = python_lines("b.hex().upper()", samples);
    ASSERT_EQ(upper.size(), samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        EXPECT_EQ(bytes_to_hex(samples[i], LetterCase::upper), upper[i]);
        const DecodedBytes decoded = hex_to_bytes(upper[i]);
        EXPECT_TRUE(decoded.valid);
        EXPECT_EQ(text_of(decoded.value), samples[i]);
    }
    const std::pair<std::string_view, std::pair<std::string_view, bool>> cases[] = {
        {"0aFF", {"\x0A\xFF", true}}, {"0g", {"", false}},      {"0 a", {"\x0A", true}},
        {" 0a\n", {"\x0A", true}},    {"", {"", true}},         {" ", {"", true}},
        {"abc", {"\xAB", false}},     {"ab:", {"\xAB", false}},
    };
    for (const auto& [text, expected] : cases) {
        const DecodedBytes decoded = hex_to_bytes(text);
        EXPECT_EQ(text_of(decoded.value), expected.first) << text;
        EXPECT_EQ(decoded.valid, expected.second) << text;
    }
}

TEST(Hex, DumpsAsArrayConstants) {
    EXPECT_EQ(dump_bytes_pascal(to_bytes("\x01\xAB"), "k"), "k: Array[0..2-1] of byte =   (\r\n    $01, $AB\r\n  );");
    EXPECT_EQ(dump_bytes(to_bytes("\x01\x02\x03"), 2, DumpStyle::c), "  {\r\n    0x01, 0x02,\r\n    0x03\r\n  };");
    EXPECT_EQ(dump_bytes({}), "  (\r\n    \r\n  );");
}

TEST(Url, AgreesWithPython) {
    const std::vector<std::string> samples = sample_bytes();
    const auto encoded = python_lines(
        "re.sub('%[0-9A-F]{2}', lambda m: m.group().lower(), urllib.parse.quote_plus(b, safe='').replace('~', '%7E'))",
        samples);
    const auto decoded = python_lines("urllib.parse.unquote_plus(b.decode('latin-1'), errors='replace').encode().hex()",
                                      {"a+b%7e%C3%A9", "%", "%4", "%zz%41", "50%+off", "%ff%c3", "a%00b"});
    ASSERT_EQ(encoded.size(), samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        EXPECT_EQ(url_encode_ansi(samples[i]), encoded[i]);
        EXPECT_EQ(url_encoded_length(samples[i]), encoded[i].size());
        EXPECT_EQ(text_of(url_encode_bytes(samples[i])), encoded[i]);
    }
    const std::vector<std::string> inputs = {"a+b%7e%C3%A9", "%", "%4", "%zz%41", "50%+off", "%ff%c3", "a%00b"};
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        EXPECT_EQ(bytes_to_hex(url_decode(inputs[i])), decoded[i]) << inputs[i];
    }
    EXPECT_EQ(url_encode_ansi("a b~"), "a+b%7e");
    EXPECT_EQ(url_encode_ansi("é"), "%c3%a9");
}

TEST(Url, QueryValues) {
    EXPECT_EQ(url_query_value("x?a=1&b=2", "b"), "2");
    EXPECT_EQ(url_query_value("x?a=1&b=2", "a"), "1");
    EXPECT_EQ(url_query_value("x?a=1&b=2", "c"), "");
    EXPECT_EQ(url_query_value("x?ab=1&a=%C3%A9+x", "a"), "é x");
    EXPECT_EQ(url_query_value("x?A=1", "a"), "");
    EXPECT_EQ(url_query_value("x&a=1", "a"), "");
    EXPECT_EQ(url_query_value("x?a=", "a"), "");
}

TEST(Oid, AgreesWithOpenssl) {
    for (const std::string text : {"1.2.3.4", "1.3.6.1.4.1.99999.127.128.16383.16384", "2.5.29.9999", "0.39.1",
                                   "1.2.840.113549.1.99.18446744073709551615"}) {
        const std::string der =
            test::output_of({"openssl", "asn1parse", "-genstr", "OID:" + text, "-noout", "-out", "/dev/stdout"});
        ASSERT_GE(der.size(), 2U);
        EXPECT_EQ(bytes_to_hex(text_to_oid(text)), bytes_to_hex(der.substr(2))) << text;
        const std::string parsed = test::output_of({"openssl", "asn1parse", "-inform", "DER"}, der);
        EXPECT_TRUE(parsed.ends_with(":" + oid_to_text(bytes_of(der).subspan(2)) + "\n")) << parsed;
    }
    EXPECT_EQ(oid_to_text(to_bytes("\x2A\x86\x48\x86\xF7\x0D")), "1.2.840.113549");
    EXPECT_EQ(bytes_to_hex(text_to_oid("1.2.840.113549")), "2a864886f70d");
    EXPECT_EQ(oid_to_text(to_bytes("\x2A\x03\x86")), "1.2.3");
    EXPECT_EQ(oid_to_text({}), "");
    EXPECT_EQ(bytes_to_hex(text_to_oid(" 1 . 2.3x.4")), "2a03");
}

TEST(HtmlEncode, EscapesTheFiveMarkupCharactersEverywhere) {
    EXPECT_EQ(html_encode_raw("a<b & \"c\"'"), "a&lt;b &amp; &quot;c&quot;&#39;");
    EXPECT_EQ(html_encode_raw("x\0<script>"sv), "x\0&lt;script&gt;"sv);
    EXPECT_EQ(html_encode("é>"), "é&gt;");
    EXPECT_EQ(html_encode(""), "");
}

}  // namespace
}  // namespace zorv
