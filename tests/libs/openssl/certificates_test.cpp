#include <gtest/gtest.h>

#include "libs/openssl/openssl_lib.hpp"
#include "libs/openssl/socket_interfaces.certificates.hpp"

namespace zorv {
namespace {

TEST(CertificateTemplate, DefaultsForAHost) {
    TCertificateTemplate template_;
    const TDateTime now = now_local();
    template_.init("shop.example-host.org");
    EXPECT_EQ(template_.host_name, "shop.example-host.org");
    ASSERT_EQ(template_.subjects.size(), 4U);
    EXPECT_EQ(template_.subjects[0].s, "CN");
    EXPECT_EQ(template_.subjects[0].n, "shop.example-host.org");
    EXPECT_EQ(template_.subjects[1].n, "shop.example-host.org");
    EXPECT_EQ(template_.subjects[2].s, "OU");
    EXPECT_EQ(template_.subjects[3].n, "FR");
    EXPECT_EQ(alt_names_to_text(template_.alt_names), "DNS:shop.example-host.org");
    EXPECT_EQ(template_.key_bits, 2048);
    EXPECT_EQ(template_.basic_constraint, "CA:FALSE");
    EXPECT_EQ(template_.ext_key_usage, "serverAuth, clientAuth");
    EXPECT_NEAR(template_.not_before, now - 31, 0.01);
    EXPECT_NEAR(template_.not_after - template_.not_before, 181, 0.001);
}

TEST(CertificateTemplate, LongNamesBecomeWildcardsAndAlwaysFit) {
    const std::string six_labels =
        std::string(20, 'a') + "." + std::string(20, 'b') + "." + std::string(15, 'c') + ".d.example.com";
    ASSERT_GT(six_labels.size(), 64U);
    const std::string shortened = TCertificateTemplate::make_hostname(six_labels);
    EXPECT_EQ(shortened, "*." + std::string(20, 'b') + "." + std::string(15, 'c') + ".d.example.com");
    const std::string longer = std::string(50, 'a') + "." + std::string(60, 'b') + ".c.example.com";
    EXPECT_EQ(TCertificateTemplate::make_hostname(longer), "*.c.example.com");

    TCertificateTemplate template_;
    template_.init(six_labels);
    EXPECT_EQ(template_.host_name, six_labels);
    EXPECT_EQ(template_.subjects[0].n, shortened);
    EXPECT_EQ(template_.subjects[1].n, six_labels);
    EXPECT_EQ(alt_names_to_text(template_.alt_names), "DNS:" + six_labels);

    // Too few labels to shorten: the name keeps its last 64 characters.
    const std::string flat = std::string(70, 'x') + ".example.com";
    const std::string cut = TCertificateTemplate::make_hostname(flat);
    EXPECT_EQ(cut.size(), 64U);
    EXPECT_TRUE(flat.ends_with(cut));
    EXPECT_EQ(TCertificateTemplate::make_hostname("short.example"), "short.example");
}

TEST(CertificateTemplate, AltNamesAsText) {
    std::vector<TSubjectAltName> names;
    add_alt_name(names, "a", alt_name_type::DNS);
    add_alt_name(names, "1.2.3.4", alt_name_type::IP);
    EXPECT_EQ(alt_names_to_text(names), "DNS:a,IP:1.2.3.4");

    std::vector<TSubjectAltName> parsed;
    parse_alt_names(parsed, "DNS:a, DNS:b, IP Address:1.2.3.4, email:x@y");
    ASSERT_EQ(parsed.size(), 4U);
    EXPECT_EQ(parsed[0], (TSubjectAltName{alt_name_type::DNS, "a"}));
    EXPECT_EQ(parsed[1], (TSubjectAltName{alt_name_type::DNS, "b"}));
    EXPECT_EQ(parsed[2], (TSubjectAltName{alt_name_type::unknown, "IP Address:1.2.3.4"}));
    EXPECT_EQ(parsed[3].as_text(), "email:x@y");
    EXPECT_EQ(alt_names_to_text({}), "");
}

TEST(CertificateTemplate, OnlyPlainHostNamesAreForged) {
    EXPECT_EQ(forgeable_host("Shop.Example.ORG"), "shop.example.org");
    EXPECT_EQ(forgeable_host("a_b-c.test"), "a_b-c.test");
    for (const std::string_view host : {"", "a.test,DNS:bank.test", "a test", "a/b", "a\nb", "\xC3\xA9.test"}) {
        EXPECT_FALSE(forgeable_host(host)) << host;
    }
    EXPECT_TRUE(forgeable_host(std::string(253, 'a')));
    EXPECT_FALSE(forgeable_host(std::string(254, 'a')));
}

TEST(OpenSslLib, ErrorRecordsAsText) {
    EXPECT_EQ(openssl_error_rec{}.ToString(), "0 - SSL_ERROR_NONE");
    EXPECT_EQ((openssl_error_rec{5, "", 0, "", "plain words", 0}.ToString()), "plain words");
    EXPECT_EQ((openssl_error_rec{5, "ssl.c", 12, "f", "words", 0}.ToString()), "5 - ssl.c(12):f - words");

    ASSERT_TRUE(load_openssl());
    BioPtr bio;
    EXPECT_FALSE(open_file_bio(bio, "/nonexistent/file"));
    EXPECT_FALSE(certificate_from_bytes("not a certificate"));
    std::vector<openssl_error_rec> stack;
    EXPECT_EQ(get_error_stack(stack), 0);
}

}  // namespace
}  // namespace zorv
