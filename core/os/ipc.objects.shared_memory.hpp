#pragma once

// A named block of memory that the processes of one user share: a 64-byte header ("ZRM2", creator and last writer,
// tag, times, sizes) and the data. One process writes whole data images; others read them. Access is serialised by
// the block's mutex, across processes and threads.
//
// The block is two POSIX shared-memory objects, "/<16 hexadecimal digits>.<uid>", 0600: the data and the mutex (a
// lock of its open file, taken again freely by the thread that holds it). Every open object also holds a shared lock
// of the data object, so a block is alive exactly while some process has it open, whatever became of its creator;
// the last one to close it removes it. Objects of another user are refused with 5.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/base/bytes.hpp"
#include "core/base/describe.hpp"
#include "core/base/exception.hpp"
#include "core/base/guid.hpp"
#include "core/platform/descriptor.hpp"

namespace zorv {

ZORV_ENUM(esharedMemoryOpenMode, std::uint8_t, "ipc.objects", smom_create_new, smom_open_existing, smom_open_always);

/// "%s - OS Error: %d (%s)", or the text alone without an error.
class EShareMemoryException : public Exception {
public:
    explicit EShareMemoryException(std::string_view text);
    [[nodiscard]] std::int32_t os_error() const noexcept { return Fos_error; }

private:
    std::int32_t Fos_error = 0;
};

class TSharedMemory {
public:
    /// The header, little-endian, at the start of the block.
    struct Tshmbuf {
        std::uint32_t version = 0;
        std::int32_t creator_pid = 0;
        std::int32_t modif_pid = 0;
        std::int32_t reserved = 0;
        TGUID tag;
        double creation_time = 0;
        double modification_time = 0;
        std::uint64_t max_total_size = 0;
        std::uint64_t data_size = 0;
    };

    /// The writing side: room for `maximum_size` data bytes. An empty name becomes a new GUID text.
    TSharedMemory(std::string_view name, std::uint64_t maximum_size);
    /// The reading side, which learns the size from the block.
    [[nodiscard]] static std::unique_ptr<TSharedMemory> create_slave(std::string_view name);
    TSharedMemory(const TSharedMemory&) = delete;
    TSharedMemory& operator=(const TSharedMemory&) = delete;
    ~TSharedMemory();

    /// Opens or creates the block; gives the mutex back before it returns. False with `error` 80 (a live block
    /// exists), 2 (no live block) or the system's code. With `mutex_acquired` the calling thread holds the mutex.
    bool open(esharedMemoryOpenMode mode, std::uint32_t timeout_ms, bool mutex_acquired = false);
    /// True when there is no mutex at all, otherwise whether the block was open.
    bool close();

    /// Takes the block for the calling thread, which may take it again. The first take shows other processes' larger
    /// data. False when nothing is open or the time runs out.
    bool lock(std::uint32_t timeout_ms);
    bool lock(TBytes& data, std::uint32_t timeout_ms);
    /// Ends one take; the last one stamps this process as the last writer. True only for the last one.
    bool unlock();
    /// Overwrites at most the current data size, then `unlock`.
    bool unlock(ByteView data);
    bool write_data(ByteView data, std::uint32_t timeout_ms);
    /// Empty on failure.
    bool read_data(TBytes& data, std::uint32_t timeout_ms);
    /// Raises `EShareMemoryException` ("can't map shared memory") when the view can't be made.
    bool adjust_size(std::int32_t new_size, std::uint32_t timeout_ms);
    /// Whether another process has the block open.
    [[nodiscard]] bool mutex_already_opened_by_other();

    [[nodiscard]] bool is_creator();
    [[nodiscard]] std::string name();
    /// -1 without a mutex.
    [[nodiscard]] std::int32_t buffer_size();
    [[nodiscard]] TGUID tag() const { return Ftag; }
    void set_tag(const TGUID& tag) { Ftag = tag; }
    [[nodiscard]] std::uint32_t creator_pid();
    [[nodiscard]] std::uint32_t last_modified_pid();
    [[nodiscard]] std::int32_t error() const noexcept { return Ferror; }

    /// "/" + the first 16 lower-case hexadecimal digits of MD5("sharedmem_" + name) + "." + the user's id.
    [[nodiscard]] static std::string mapping_object_name(std::string_view name);
    [[nodiscard]] static std::string mutex_object_name(std::string_view name);

private:
    [[nodiscard]] bool open_mutex(esharedMemoryOpenMode mode, std::uint32_t timeout_ms);
    [[nodiscard]] bool take_thread_lock(std::uint32_t timeout_ms);
    [[nodiscard]] bool wait_mutex(std::uint32_t timeout_ms);
    void release_mutex();
    /// What `read` answers with the mutex held; `otherwise` when the mutex can't be had, or with `needs_block` when
    /// no block is mapped.
    template <class Value, class Read>
    [[nodiscard]] Value read_locked(bool needs_block, Value otherwise, Read read);
    [[nodiscard]] bool map_view(std::uint64_t size);
    void unmap_view();
    [[nodiscard]] bool fit_view(std::int64_t data_size, bool may_grow);
    [[nodiscard]] bool header_valid() const;
    void init_header();
    void stamp();
    bool fail(std::int32_t code);
    [[nodiscard]] Tshmbuf* header() const { return static_cast<Tshmbuf*>(Fshm_buffer); }
    [[nodiscard]] std::byte* data() const { return static_cast<std::byte*>(Fshm_buffer) + sizeof(Tshmbuf); }

    bool Fmutex_creator = false;
    Descriptor Fshm_mutex;
    Descriptor Fshm_file;
    void* Fshm_buffer = nullptr;
    std::uint64_t Fmapped = 0;
    std::int32_t FNbLock = 0;
    std::string Fname;
    std::uint64_t Fmax_size = 0;
    std::uint64_t Fview_size = 0;
    TGUID Ftag;
    std::int32_t Ferror = 0;
    std::recursive_mutex Fthreads;
    std::int32_t Fmutex_depth = 0;
};

}  // namespace zorv
