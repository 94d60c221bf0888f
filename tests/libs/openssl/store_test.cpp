#include <gtest/gtest.h>

#include "core/platform/os_error.hpp"
#include "core/platform/whole_file.hpp"
#include "libs/openssl/openssl_lib.hpp"
#include "libs/openssl/ssl.store.hpp"
#include "libs/openssl/ssl_openssl_certfactory.hpp"
#include "tests/libs/openssl/store_fixture.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

using namespace ssl::store;
using test::output_of;
using test::Sandbox;

TBytes serial_of(const std::string& file) {
    const X509Ptr x509 = load_certificate_file(file);
    return serial_number_bytes(x509.get());
}

TEST(TrustStores, Names) {
    EXPECT_EQ(store_name(store_kind::CA), "CA");
    EXPECT_EQ(store_name(store_kind::ROOT), "ROOT");
    EXPECT_EQ(store_name(store_kind::MY), "MY");
    EXPECT_EQ(store_name(static_cast<store_kind>(9)), "");
    EXPECT_EQ(store_from_name("root"), store_kind::ROOT);
    EXPECT_EQ(store_from_name("Trust"), store_kind::none);
}

// Two authorities of one subject: the machine's anchors hold one, the user's NSS database the other.
TEST(TrustStores, AuthoritiesOfOneSubjectAreToldApartBySerial) {
    const Sandbox home;
    auto stores = test::sandbox_stores(home);
    // The rebuild makes the bundle from the anchors, as the system's does.
    stores.update_command = {"sh", "-c", "find \"$0\" -name '*.crt' -exec cat {} + > \"$1\"", stores.anchors_folder,
                             stores.system_bundle};
    set_store_environment(stores);
    const std::string first_folder = home.path("first");
    const std::string second_folder = home.path("second");
    ASSERT_TRUE(ensure_certificate_authority(first_folder));
    ASSERT_TRUE(ensure_certificate_authority(second_folder));
    const std::string first = first_folder + "/Zorv_Downloader_Proxy.crt";
    const std::string second = second_folder + "/Zorv_Downloader_Proxy.crt";
    const TBytes first_serial = serial_of(first);
    const TBytes second_serial = serial_of(second);
    constexpr std::string_view subject = "zorv downloader proxy";

    EXPECT_FALSE(find_certificate(subject, first_serial, store_kind::ROOT));
    ASSERT_TRUE(install_certificate_file(first, "ROOT"));
    ASSERT_TRUE(install_certificate_file(first, store_kind::ROOT));
    EXPECT_EQ(
        output_of({"sh", "-c", "ls " + stores.anchors_folder + " | grep -c '^zorv-1234-[0-9a-f]\\{16\\}\\.crt$'"}),
        "1\n");
    EXPECT_TRUE(find_certificate(first, first_serial, store_kind::ROOT));
    EXPECT_TRUE(find_certificate(subject, first_serial, store_kind::ROOT));
    EXPECT_FALSE(find_certificate(subject, second_serial, store_kind::ROOT));
    EXPECT_FALSE(is_certificate_installed(second, store_kind::ROOT));

    ASSERT_TRUE(trust_for_user(second));
    stores.nss_databases = {stores.default_nss_database};
    set_store_environment(stores);
    EXPECT_NE(output_of({"certutil", "-L", "-d", "sql:" + stores.default_nss_database}).find("C,,"), std::string::npos);
    EXPECT_TRUE(find_certificate(subject, second_serial, store_kind::ROOT));
    EXPECT_TRUE(find_certificate(subject, first_serial, store_kind::ROOT));
    EXPECT_TRUE(is_certificate_installed(second, store_kind::CA));
    EXPECT_FALSE(is_certificate_installed(first, store_kind::CA));

    // Removal takes only what this user added, and only the named certificate.
    const std::string foreign = stores.anchors_folder + "/zorv-999-0000000000000000.crt";
    ASSERT_EQ(replace_file(foreign, bytes_of(*read_file(first)), 0644), os_error::success);
    EXPECT_FALSE(remove_certificate(second, "ROOT"));
    EXPECT_TRUE(remove_certificate(first, "ROOT"));
    EXPECT_TRUE(read_file(foreign));
    ASSERT_EQ(::unlink(foreign.c_str()), 0);
    output_of(stores.update_command);
    EXPECT_FALSE(find_certificate(first, first_serial, store_kind::ROOT));
    EXPECT_TRUE(find_certificate(second, second_serial, store_kind::ROOT));

    ASSERT_TRUE(untrust_for_user(second));
    EXPECT_FALSE(find_certificate(second, {}, store_kind::ROOT));
}

// A new authority replaces the older one of the user's databases, which must no longer be trusted beside it.
TEST(TrustStores, TheUsersDatabaseHoldsOnlyTheNewestAuthority) {
    const Sandbox home;
    auto stores = test::sandbox_stores(home);
    ASSERT_TRUE(ensure_certificate_authority(home.path("old")));
    ASSERT_TRUE(ensure_certificate_authority(home.path("new")));
    const std::string older = home.path("old") + "/Zorv_Downloader_Proxy.crt";
    const std::string newer = home.path("new") + "/Zorv_Downloader_Proxy.crt";
    const std::string database = home.make_folder("nssdb");
    output_of({"certutil", "-N", "--empty-password", "-d", "sql:" + database});
    // An earlier install left its authority under the name.
    output_of({"certutil", "-A", "-d", "sql:" + database, "-n", "Zorv Downloader Proxy", "-t", "C,,", "-i", older});
    ASSERT_TRUE(nss_database_trusts(database, older));
    stores.nss_databases = {database};
    set_store_environment(stores);

    ASSERT_TRUE(trust_for_user(newer));
    EXPECT_TRUE(nss_database_trusts(database, newer));
    EXPECT_FALSE(nss_database_trusts(database, older));
    ASSERT_TRUE(trust_for_user(newer));  // again: the same one stays
    EXPECT_TRUE(nss_database_trusts(database, newer));

    // Removing the older one, which the database no longer holds, leaves the newer one.
    EXPECT_TRUE(untrust_for_user(older));
    EXPECT_TRUE(nss_database_trusts(database, newer));
    EXPECT_TRUE(untrust_for_user(newer));
    EXPECT_EQ(output_of({"certutil", "-L", "-d", "sql:" + database}).find("Zorv Downloader Proxy"), std::string::npos);
}

TEST(TrustStores, FailedChangesLeaveAnErrorCode) {
    const Sandbox home;
    auto stores = test::sandbox_stores(home);
    const std::string folder = home.path("ca");
    ASSERT_TRUE(ensure_certificate_authority(folder));
    const std::string certificate = folder + "/Zorv_Downloader_Proxy.crt";

    set_last_os_error(os_error::success);
    EXPECT_FALSE(install_certificate_file(certificate, store_kind::MY));
    EXPECT_EQ(last_os_error(), os_error::not_supported);

    set_last_os_error(os_error::success);
    EXPECT_FALSE(install_certificate_file(home.path("missing.crt"), store_kind::ROOT));
    EXPECT_EQ(last_os_error(), os_error::file_not_found);

    stores.update_command = {"false"};
    set_store_environment(stores);
    set_last_os_error(os_error::success);
    EXPECT_FALSE(install_certificate_file(certificate, store_kind::ROOT));
    EXPECT_NE(last_os_error(), os_error::success);

    EXPECT_FALSE(find_certificate("", {}, store_kind::ROOT));
    EXPECT_FALSE(remove_certificate("", "ROOT"));
}

}  // namespace
}  // namespace zorv
