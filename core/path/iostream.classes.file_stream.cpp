#include "core/path/iostream.classes.file_stream.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/base/exception.hpp"
#include "core/base/utils.highres_time.hpp"
#include "core/path/path.utils.information.hpp"
#include "core/path/path.utils.texts.hpp"
#include "core/platform/file_lock.hpp"

namespace zorv {
namespace {

constexpr std::uint32_t default_retry_ms = 2000;

int whence_of(TSeekOrigin origin) {
    switch (origin) {
        case TSeekOrigin::soBeginning:
            return SEEK_SET;
        case TSeekOrigin::soCurrent:
            return SEEK_CUR;
        default:
            return SEEK_END;
    }
}

}  // namespace

TZorvFileStream::TZorvFileStream(OpenLater, EFileAccess access, EFileShareMode share_mode, EFileOpenMode open_mode,
                                 EFileFlagSet flags, std::uint32_t io_timeout)
    : FAccess(access), FShareMode(share_mode), FOpenMode(open_mode), FFlags(flags), FioTimeout(io_timeout) {}

TZorvFileStream::TZorvFileStream(std::string_view file_name, EFileAccess access, EFileShareMode share_mode,
                                 EFileOpenMode open_mode, EFileFlagSet flags, std::uint32_t io_timeout)
    : TZorvFileStream(OpenLater{}, access, share_mode, open_mode, flags, io_timeout) {
    TZorvFileStream::open(file_name);
}

TZorvFileStream::~TZorvFileStream() {
    close();
}

std::unique_ptr<TZorvFileStream> TZorvFileStream::CreateToRead(std::string_view file_name) {
    return std::make_unique<TZorvFileStream>(file_name, EFileAccess::read_access, EFileShareMode::share_allow_all,
                                             EFileOpenMode::fom_open_existing, EFileFlagSet{}, default_retry_ms);
}

std::unique_ptr<TZorvFileStream> TZorvFileStream::CreateToWrite(std::string_view file_name, bool allow_sharing,
                                                                bool no_retry) {
    return std::make_unique<TZorvFileStream>(
        file_name, EFileAccess::all_access,
        allow_sharing ? EFileShareMode::share_allow_readwrite : EFileShareMode::share_deny,
        EFileOpenMode::fom_create_always, EFileFlagSet{EFileFlags::flag_force_directories},
        no_retry ? 0 : default_retry_ms);
}

std::unique_ptr<TZorvFileStream> TZorvFileStream::CreateTemporary(std::string_view file_name, bool delete_on_close) {
    EFileFlagSet flags{EFileFlags::attr_temporary, EFileFlags::flag_force_directories};
    flags.set(EFileFlags::flag_delete_on_close, delete_on_close);
    return std::make_unique<TZorvFileStream>(file_name, EFileAccess::all_access, EFileShareMode::share_deny,
                                             EFileOpenMode::fom_create_always, flags, default_retry_ms);
}

OsError TZorvFileStream::open(std::string_view file_name) {
    FFqPath.clear();
    FHandle = open_file_handle(file_name, FFqPath, FAccess, FShareMode, FOpenMode, FFlags, FioTimeout);
    Flast_error = FHandle.file ? os_error::success : last_os_error();
    return Flast_error;
}

void TZorvFileStream::close() noexcept {
    if (!FHandle.file) {
        return;
    }
    if (FHandle.locked) {
        unflock_descriptor(FHandle.file.get());
    }
    if (delete_on_close() && !FFqPath.empty()) {
        ::unlink(FFqPath.c_str());
    }
    FHandle = {};
}

void TZorvFileStream::report_failure(std::string_view info) {
    if (Flast_error == os_error::success || Fignore_error) {
        return;
    }
    std::string message = fmt::format("File \"{}\" encountered an error 0x{:08X}h - \"{}\"", Path(), Flast_error,
                                      os_error_message(Flast_error));
    if (!info.empty()) {
        message += fmt::format("\r\nApp. info: {}", info);
    }
    throw EStreamError(message);
}

std::size_t TZorvFileStream::transfer(std::span<std::byte> buffer, Transfer direction) {
    THRTimeOut timer;
    timeout_start(timer, FioTimeout);
    std::size_t done = 0;
    while (done < buffer.size()) {
        const std::span<std::byte> rest = buffer.subspan(done);
        const ssize_t count = retry_on_interrupt([&] {
            return direction == Transfer::read ? ::read(Handle(), rest.data(), rest.size())
                                               : ::write(Handle(), rest.data(), rest.size());
        });
        if (count > 0) {
            done += static_cast<std::size_t>(count);
            continue;
        }
        if (count == 0) {
            if (direction == Transfer::read) {
                break;
            }
            errno = ENOSPC;
        }
        Flast_error = os_error_from_errno(errno, direction);
        if (Flast_error == os_error::sharing_violation && !timeout_expired(timer)) {
            timeout_sleep_slice(timer);
            continue;
        }
        report_failure(direction == Transfer::read ? "Read failure" : "write failure");
        break;
    }
    return done;
}

std::size_t TZorvFileStream::Read(std::span<std::byte> buffer) {
    return transfer(buffer, Transfer::read);
}

std::size_t TZorvFileStream::Write(ByteView bytes) {
    // The same loop serves both directions; a write never stores into the buffer.
    return transfer({const_cast<std::byte*>(bytes.data()), bytes.size()}, Transfer::write);
}

std::int64_t TZorvFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    return ::lseek(Handle(), offset, whence_of(origin));
}

std::int64_t TZorvFileStream::GetSize() {
    struct stat status {};
    if (::fstat(Handle(), &status) == 0 && S_ISREG(status.st_mode)) {
        return status.st_size;
    }
    const off_t here = ::lseek(Handle(), 0, SEEK_CUR);
    if (here < 0) {
        return -1;
    }
    const off_t end = ::lseek(Handle(), 0, SEEK_END);
    ::lseek(Handle(), here, SEEK_SET);
    return end;
}

void TZorvFileStream::SetSize(std::int64_t size) {
    if (retry_on_interrupt([&] { return ::ftruncate(Handle(), size); }) != 0) {
        Flast_error = os_error_from_errno(errno, Transfer::write);
        report_failure("Set file size failure");
    }
}

bool TZorvFileStream::Preallocate(std::int64_t size) {
    Flast_error = os_error::success;
    if (GetSize() >= size) {
        return true;
    }
    if (retry_on_interrupt([&] { return ::fallocate(Handle(), 0, 0, size); }) == 0) {
        return true;
    }
    SetSize(size);
    return GetSize() == size;
}

std::unique_ptr<TStream> TZorvFileStream::Clone() {
    // The copy must neither empty the file nor take it away when it ends.
    EFileFlagSet flags = FFlags;
    flags.erase(EFileFlags::flag_delete_on_close);
    return std::make_unique<TZorvFileStream>(Path(), FAccess, FShareMode, EFileOpenMode::fom_open_existing, flags,
                                             FioTimeout);
}

std::shared_ptr<IFileInformations> TZorvFileStream::fileinfo() {
    return opened() ? new_file_informations(Path(), false) : nullptr;
}

std::string TZorvFileStream::Path() {
    if (FFqPath.empty() && opened()) {
        FFqPath = path_from_handle(Handle());
    }
    return FFqPath;
}

std::string TZorvFileStream::BaseDir() {
    return extract_dir(Path(), true);
}

}  // namespace zorv
