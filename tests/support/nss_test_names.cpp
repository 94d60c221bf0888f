// A source of host names for the system's own lookup, as the machine's own name or multicast names are: a test names
// it ("zorvtest") in an nsswitch.conf of its own and finds it through LD_LIBRARY_PATH. It answers every name under
// "nss.test" with 127.0.0.1, and knows no other.

#include <arpa/inet.h>
#include <netdb.h>
#include <nss.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

namespace {

bool known(std::string_view name) {
    if (name.ends_with('.')) {
        name.remove_suffix(1);
    }
    return name.ends_with(".nss.test");
}

nss_status not_found(int* error, int* host_error) {
    *error = ENOENT;
    *host_error = HOST_NOT_FOUND;
    return NSS_STATUS_NOTFOUND;
}

}  // namespace

extern "C" {

nss_status _nss_zorvtest_gethostbyname2_r(const char* name, int family, hostent* result, char* buffer, std::size_t size,
                                          int* error, int* host_error) {
    if (family != AF_INET || !known(name)) {
        return not_found(error, host_error);
    }
    // In the caller's buffer: the list of addresses (one, then the end), the empty list of aliases, the address and
    // the name.
    void* place = buffer;
    std::size_t room = size;
    const std::size_t name_size = std::strlen(name) + 1;
    if (std::align(alignof(char*), 3 * sizeof(char*), place, room) == nullptr ||
        room < 3 * sizeof(char*) + sizeof(in_addr) + name_size) {
        *error = ERANGE;
        *host_error = NETDB_INTERNAL;
        return NSS_STATUS_TRYAGAIN;
    }
    auto** lists = static_cast<char**>(place);
    char* address = reinterpret_cast<char*>(lists + 3);
    const in_addr loopback{htonl(INADDR_LOOPBACK)};
    std::memcpy(address, &loopback, sizeof loopback);
    char* copied = address + sizeof loopback;
    std::memcpy(copied, name, name_size);
    lists[0] = address;
    lists[1] = nullptr;
    lists[2] = nullptr;
    result->h_name = copied;
    result->h_aliases = lists + 2;
    result->h_addrtype = AF_INET;
    result->h_length = sizeof loopback;
    result->h_addr_list = lists;
    return NSS_STATUS_SUCCESS;
}

nss_status _nss_zorvtest_gethostbyname_r(const char* name, hostent* result, char* buffer, std::size_t size, int* error,
                                         int* host_error) {
    return _nss_zorvtest_gethostbyname2_r(name, AF_INET, result, buffer, size, error, host_error);
}
}
