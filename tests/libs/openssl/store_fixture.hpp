#pragma once

#include <string>

#include "libs/openssl/ssl.store.hpp"
#include "tests/support/sandbox.hpp"

namespace zorv::test {

/// Stores that lie in the sandbox: an empty bundle, an anchors folder, no NSS database and a rebuild that only
/// records that it ran.
inline ssl::store::TStoreEnvironment sandbox_stores(const Sandbox& home) {
    ssl::store::TStoreEnvironment environment;
    environment.system_bundle = home.write("stores/bundle.crt", "");
    environment.anchors_folder = home.make_folder("stores/anchors");
    environment.update_command = {home.write_executable("stores/rebuild", "#!/bin/sh\necho x >> \"$0.ran\"\n")};
    environment.certutil = "certutil";
    environment.default_nss_database = home.path(".pki/nssdb");
    environment.requesting_uid = 1234;
    ssl::store::set_store_environment(environment);
    return environment;
}

}  // namespace zorv::test
