#include "core/os/ipc.objects.shared_memory.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "core/base/date_time.hpp"
#include "core/base/utils.highres_time.hpp"
#include "core/crypto/hash.md_family.hpp"
#include "core/platform/file_lock.hpp"
#include "core/text/strings.encoding.hex.hpp"

namespace zorv {

static_assert(sizeof(TSharedMemory::Tshmbuf) == 64);

namespace {

constexpr std::uint32_t magic = 0x324D525A;  // "ZRM2" in memory order
constexpr std::uint64_t page = 4096;
constexpr std::uint64_t header_size = sizeof(TSharedMemory::Tshmbuf);
constexpr std::int32_t not_enough_memory = 14;
constexpr auto retry_pause = std::chrono::milliseconds(50);

std::uint64_t page_align(std::uint64_t size) {
    return (size + page - 1) / page * page;
}

std::string object_name(std::string_view prefix, std::string_view name) {
    const TBytes digest = TMD5::FastCreate()->hash(std::string(prefix) + std::string(name));
    return "/" + bytes_to_hex(digest).substr(0, 16) + "." + std::to_string(::geteuid());
}

// Opens a shared-memory object of this user; refuses one of another user with 5.
Descriptor open_object(const std::string& name, int flags) {
    Descriptor object(::shm_open(name.c_str(), flags | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!object) {
        set_last_os_error(os_error_from_errno());
        return {};
    }
    struct stat status {};
    if (::fstat(object.get(), &status) != 0 || status.st_uid != ::geteuid()) {
        set_last_os_error(os_error::access_denied);
        return {};
    }
    return object;
}

std::uint64_t object_size(int descriptor) {
    struct stat status {};
    return ::fstat(descriptor, &status) == 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
}

}  // namespace

EShareMemoryException::EShareMemoryException(std::string_view text)
    : Exception([&] {
          const auto code = static_cast<std::int32_t>(last_os_error());
          return code == 0 ? std::string(text)
                           : fmt::format("{} - OS Error: {} ({})", text, code, os_error_message(last_os_error()));
      }()),
      Fos_error(static_cast<std::int32_t>(last_os_error())) {}

TSharedMemory::TSharedMemory(std::string_view name, std::uint64_t maximum_size)
    : Fname(name.empty() ? guid_to_text(new_guid()) : std::string(name)),
      Fmax_size(page_align(maximum_size + header_size)),
      Fview_size(header_size) {}

std::unique_ptr<TSharedMemory> TSharedMemory::create_slave(std::string_view name) {
    auto slave = std::make_unique<TSharedMemory>(name, 0);
    slave->Fmax_size = page;
    return slave;
}

TSharedMemory::~TSharedMemory() {
    close();
}

std::string TSharedMemory::mapping_object_name(std::string_view name) {
    return object_name("sharedmem_", name);
}

std::string TSharedMemory::mutex_object_name(std::string_view name) {
    return object_name("mutex_", name);
}

bool TSharedMemory::fail(std::int32_t code) {
    Ferror = code;
    return false;
}

bool TSharedMemory::take_thread_lock(std::uint32_t timeout_ms) {
    if (timeout_ms == infinite_timeout_ms) {
        Fthreads.lock();
        return true;
    }
    // An object serves one thread at a time, so a second thread seldom waits here.
    const auto deadline = std::chrono::steady_clock::now() + timeout_of(timeout_ms);
    while (!Fthreads.try_lock()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool TSharedMemory::wait_mutex(std::uint32_t timeout_ms) {
    if (!Fshm_mutex) {
        return false;
    }
    if (!take_thread_lock(timeout_ms)) {
        return fail(static_cast<std::int32_t>(os_error::wait_timeout));
    }
    if (Fmutex_depth == 0) {
        const OsError locked = lock_descriptor(Fshm_mutex.get(), LockMode::exclusive, timeout_of(timeout_ms));
        if (locked != os_error::success) {
            Fthreads.unlock();
            return fail(static_cast<std::int32_t>(locked));
        }
    }
    ++Fmutex_depth;
    return true;
}

void TSharedMemory::release_mutex() {
    if (--Fmutex_depth == 0) {
        unlock_descriptor(Fshm_mutex.get());
    }
    Fthreads.unlock();
}

bool TSharedMemory::open_mutex(esharedMemoryOpenMode mode, std::uint32_t timeout_ms) {
    const std::string name = mutex_object_name(Fname);
    if (mode != esharedMemoryOpenMode::smom_open_existing) {
        Fshm_mutex = open_object(name, O_CREAT | O_EXCL);
        Fmutex_creator = static_cast<bool>(Fshm_mutex);
        if (!Fshm_mutex && last_os_error() == os_error::file_exists) {
            Fshm_mutex = open_object(name, 0);
        }
    } else {
        THRTimeOut limit;
        timeout_start(limit, timeout_ms);
        while (!(Fshm_mutex = open_object(name, 0)) && last_os_error() == os_error::file_not_found && timeout_ms != 0 &&
               !timeout_expired(limit)) {
            std::this_thread::sleep_for(std::min(retry_pause, timeout_of(timeout_remaining_ms(limit))));
        }
        Fmutex_creator = false;
    }
    if (!Fshm_mutex) {
        return fail(static_cast<std::int32_t>(last_os_error()));
    }
    return wait_mutex(infinite_timeout_ms);
}

bool TSharedMemory::map_view(std::uint64_t size) {
    const std::uint64_t length = page_align(size);
    if (object_size(Fshm_file.get()) < length) {
        return fail(not_enough_memory);
    }
    void* view = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, Fshm_file.get(), 0);
    if (view == MAP_FAILED) {
        return fail(not_enough_memory);
    }
    Fshm_buffer = view;
    Fmapped = length;
    return true;
}

void TSharedMemory::unmap_view() {
    if (Fshm_buffer != nullptr) {
        ::munmap(Fshm_buffer, Fmapped);
        Fshm_buffer = nullptr;
        Fmapped = 0;
    }
}

bool TSharedMemory::header_valid() const {
    // The sizes come from another process: they must agree with the object that really exists.
    const Tshmbuf* head = header();
    const std::uint64_t real = object_size(Fshm_file.get());
    return head != nullptr && head->version == magic && head->max_total_size <= real &&
           head->max_total_size >= header_size && head->data_size <= head->max_total_size - header_size &&
           head->data_size <= static_cast<std::uint64_t>(INT32_MAX);
}

void TSharedMemory::init_header() {
    std::memset(Fshm_buffer, 0, Fview_size);
    Tshmbuf* head = header();
    head->version = magic;
    head->creator_pid = ::getpid();
    head->modif_pid = head->creator_pid;
    head->creation_time = now_local();
    head->modification_time = head->creation_time;
    head->data_size = Fview_size - header_size;
    head->tag = Ftag;
    head->max_total_size = Fmax_size;
}

bool TSharedMemory::fit_view(std::int64_t data_size, bool may_grow) {
    if (data_size < 0) {
        return true;
    }
    const auto wanted = static_cast<std::uint64_t>(data_size) + header_size;
    if (Fshm_buffer == nullptr) {
        Fmax_size = std::max(Fmax_size, page_align(wanted));
        return true;
    }
    if (wanted <= header()->max_total_size) {
        if (wanted <= Fview_size) {
            return true;
        }
        unmap_view();
        Fview_size = wanted;
        return map_view(Fview_size) || (Fshm_file.reset(), false);
    }
    if (!may_grow) {
        return fail(static_cast<std::int32_t>(os_error::invalid_data));
    }
    // Everybody maps the one object, so it grows in place and other processes see it at their next lock.
    Fmax_size = page_align(wanted);
    unmap_view();
    if (::ftruncate(Fshm_file.get(), static_cast<off_t>(Fmax_size)) != 0) {
        Ferror = static_cast<std::int32_t>(os_error_from_errno());
        Fshm_file.reset();
        return false;
    }
    Fview_size = wanted;
    if (!map_view(Fview_size)) {
        Fshm_file.reset();
        return false;
    }
    header()->max_total_size = Fmax_size;
    return true;
}

bool TSharedMemory::open(esharedMemoryOpenMode mode, std::uint32_t timeout_ms, bool mutex_acquired) {
    using enum esharedMemoryOpenMode;
    if (!Fshm_mutex) {
        if (!open_mutex(mode, timeout_ms)) {
            return false;
        }
    } else if (!wait_mutex(mutex_acquired ? infinite_timeout_ms : timeout_ms)) {
        // A thread that holds the mutex already takes it again at once.
        return false;
    }
    const auto result = [&] {
        if (Fshm_file) {
            return true;
        }
        const std::string name = mapping_object_name(Fname);
        Fshm_file = open_object(name, mode == smom_open_existing ? 0 : O_CREAT);
        if (!Fshm_file) {
            return fail(static_cast<std::int32_t>(last_os_error()));
        }
        // Another open object holds its presence lock: the block is alive.
        const bool alive = is_locked_by_other(Fshm_file.get());
        const auto drop = [&](std::int32_t code) {
            unmap_view();
            Fshm_file.reset();
            return fail(code);
        };
        if (!alive && mode == smom_open_existing) {
            return drop(static_cast<std::int32_t>(os_error::file_not_found));
        }
        if (lock_descriptor(Fshm_file.get(), LockMode::shared, std::chrono::milliseconds(0)) != os_error::success) {
            return drop(static_cast<std::int32_t>(os_error::sharing_violation));
        }
        if (!alive && object_size(Fshm_file.get()) < Fmax_size &&
            ::ftruncate(Fshm_file.get(), static_cast<off_t>(Fmax_size)) != 0) {
            return drop(static_cast<std::int32_t>(os_error_from_errno()));
        }
        Fview_size = header_size;
        if (!map_view(Fview_size)) {
            return drop(not_enough_memory);
        }
        const bool valid = alive && header_valid();
        if (mode == smom_create_new) {
            if (valid) {
                return drop(static_cast<std::int32_t>(os_error::file_exists));
            }
            init_header();
            Fmutex_creator = true;
            return true;
        }
        if (mode == smom_open_existing && !valid) {
            return drop(static_cast<std::int32_t>(os_error::file_not_found));
        }
        if (!valid) {
            init_header();
            return true;
        }
        Fmax_size = header()->max_total_size;
        return fit_view(static_cast<std::int64_t>(header()->data_size), false) || drop(Ferror);
    }();
    release_mutex();
    return result;
}

bool TSharedMemory::close() {
    if (!Fshm_mutex) {
        return true;
    }
    if (!Fshm_file) {
        return false;
    }
    // Under the mutex, so that no opener meets a block on its way out.
    const bool held = wait_mutex(infinite_timeout_ms);
    unmap_view();
    unlock_descriptor(Fshm_file.get());
    if (lock_descriptor(Fshm_file.get(), LockMode::exclusive, std::chrono::milliseconds(0)) == os_error::success) {
        ::shm_unlink(mapping_object_name(Fname).c_str());
    }
    Fshm_file.reset();
    if (held) {
        release_mutex();
    }
    return true;
}

bool TSharedMemory::lock(std::uint32_t timeout_ms) {
    if (Fshm_buffer == nullptr || !wait_mutex(timeout_ms)) {
        return false;
    }
    if (++FNbLock == 1) {
        if (!header_valid() || !fit_view(static_cast<std::int64_t>(header()->data_size), false)) {
            if (Fshm_buffer != nullptr) {
                unlock();
            } else {
                FNbLock = 0;
                release_mutex();
            }
            return false;
        }
        return true;
    }
    if (header()->version != magic) {
        --FNbLock;
        release_mutex();
        return false;
    }
    return true;
}

bool TSharedMemory::lock(TBytes& data, std::uint32_t timeout_ms) {
    if (!lock(timeout_ms)) {
        return false;
    }
    data.assign(this->data(), this->data() + header()->data_size);
    return true;
}

void TSharedMemory::stamp() {
    header()->modif_pid = ::getpid();
    header()->modification_time = now_local();
}

bool TSharedMemory::unlock() {
    if (FNbLock <= 0 || Fmutex_depth <= 0) {
        return false;
    }
    if (--FNbLock > 0) {
        release_mutex();
        return false;
    }
    FNbLock = 0;
    if (Fshm_buffer != nullptr) {
        stamp();
    }
    release_mutex();
    return true;
}

bool TSharedMemory::unlock(ByteView data) {
    if (Fshm_buffer == nullptr) {
        return false;
    }
    const std::size_t count = std::min<std::size_t>(data.size(), header()->data_size);
    std::copy_n(data.begin(), count, this->data());
    return unlock();
}

bool TSharedMemory::write_data(ByteView data, std::uint32_t timeout_ms) {
    if (!lock(timeout_ms)) {
        return false;
    }
    if (data.size() > static_cast<std::size_t>(INT32_MAX) - header_size ||
        !fit_view(static_cast<std::int64_t>(data.size()), true)) {
        if (Fshm_buffer != nullptr) {
            unlock();
        } else {
            FNbLock = 0;
            release_mutex();
        }
        return false;
    }
    header()->data_size = data.size();
    std::copy(data.begin(), data.end(), this->data());
    stamp();
    unlock();
    return true;
}

bool TSharedMemory::read_data(TBytes& data, std::uint32_t timeout_ms) {
    data.clear();
    if (!lock(data, timeout_ms)) {
        return false;
    }
    unlock();
    return true;
}

bool TSharedMemory::adjust_size(std::int32_t new_size, std::uint32_t timeout_ms) {
    if (!lock(timeout_ms)) {
        return false;
    }
    if (!fit_view(std::max(new_size, 0), true)) {
        FNbLock = 0;
        release_mutex();
        throw EShareMemoryException("can't map shared memory");
    }
    header()->data_size = static_cast<std::uint64_t>(std::max(new_size, 0));
    return unlock();
}

bool TSharedMemory::mutex_already_opened_by_other() {
    if (Fshm_file) {
        // Our own presence lock hides nobody else's.
        return !Fmutex_creator || is_locked_by_other(Fshm_file.get());
    }
    const Descriptor block = open_object(mapping_object_name(Fname), 0);
    return block && is_locked_by_other(block.get());
}

template <class Value, class Read>
Value TSharedMemory::read_locked(bool needs_block, Value otherwise, Read read) {
    if ((needs_block && Fshm_buffer == nullptr) || !wait_mutex(infinite_timeout_ms)) {
        return otherwise;
    }
    Value value = read();
    release_mutex();
    return value;
}

bool TSharedMemory::is_creator() {
    return read_locked(true, false, [this] { return header()->creator_pid == ::getpid(); });
}

std::string TSharedMemory::name() {
    return read_locked(false, std::string(), [this] { return Fname; });
}

std::int32_t TSharedMemory::buffer_size() {
    return read_locked(false, std::int32_t{-1}, [this] {
        return static_cast<std::int32_t>(Fshm_buffer != nullptr ? header()->data_size : Fview_size - header_size);
    });
}

std::uint32_t TSharedMemory::creator_pid() {
    return read_locked(true, std::uint32_t{0}, [this] { return static_cast<std::uint32_t>(header()->creator_pid); });
}

std::uint32_t TSharedMemory::last_modified_pid() {
    return read_locked(true, std::uint32_t{0}, [this] { return static_cast<std::uint32_t>(header()->modif_pid); });
}

}  // namespace zorv
