#include "core/os/posix.pipes.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "core/base/format.hpp"
#include "core/platform/descriptor.hpp"

namespace zorv {
namespace {

std::atomic<std::uint32_t> pipe_counter = 0;

enum class ReadState { idle, armed, done, failed };

class TOverlapedPipe final : public iOverlapedPipe {
public:
    TOverlapedPipe(bool read_overlaped, bool write_overlaped, std::uint32_t size, std::uint32_t timeout)
        : Fbuffer_size(size), Fread_overlaped(read_overlaped), Fwrite_overlaped(write_overlaped), FTimeout(timeout) {
        init();
    }
    ~TOverlapedPipe() override { close(); }

    [[nodiscard]] std::uint32_t buffer_size() const override { return Fbuffer_size; }
    [[nodiscard]] bool read_overlaped() const override { return Fread_overlaped; }
    [[nodiscard]] int read_pipe() const override { return Fread_pipe.get(); }
    [[nodiscard]] int write_pipe() const override { return Fwrite_pipe.get(); }
    [[nodiscard]] bool write_overlaped() const override { return Fwrite_overlaped; }
    [[nodiscard]] std::string uname() const override { return Funame; }
    [[nodiscard]] bool opened() const override { return fopened; }
    [[nodiscard]] OsError last_error() const override { return Flast_error; }

    bool start_ovp_read() override {
        if (!fopened || !Fread_pipe) {
            return false;
        }
        if (!Fread_overlaped) {
            return read_available();
        }
        if (Fstate == ReadState::armed) {
            return false;
        }
        Fstate = ReadState::armed;
        Flast_error = os_error::io_pending;
        FBytesRead = 0;
        return true;
    }

    bool read_done() override {
        if (Fstate != ReadState::armed) {
            return false;
        }
        Fread_buffer.resize(std::max<std::uint32_t>(Fbuffer_size, 4096));
        const ssize_t count =
            retry_on_interrupt([&] { return ::read(Fread_pipe.get(), Fread_buffer.data(), Fread_buffer.size()); });
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return false;
        }
        if (count > 0) {
            finish(ReadState::done, os_error::success, static_cast<std::uint32_t>(count));
        } else {
            finish(ReadState::failed, count == 0 ? os_error::broken_pipe : os_error_from_errno(), 0);
        }
        return true;
    }

    bool read_completed(TBytes& buffer) override {
        buffer.clear();
        if (Fstate == ReadState::armed || Flast_error != os_error::success) {
            return false;
        }
        buffer.assign(Fread_buffer.begin(), Fread_buffer.begin() + FBytesRead);
        return true;
    }

    bool read_completed(std::string& buffer) override {
        buffer.clear();
        if (Fstate == ReadState::armed || Flast_error != os_error::success) {
            return false;
        }
        buffer.assign(reinterpret_cast<const char*>(Fread_buffer.data()), FBytesRead);
        return true;
    }

    [[nodiscard]] std::string_view read_view() const override {
        if (Fstate == ReadState::armed || Flast_error != os_error::success) {
            return {};
        }
        return {reinterpret_cast<const char*>(Fread_buffer.data()), FBytesRead};
    }

    bool cancel_read() override {
        if (Fstate != ReadState::armed) {
            return false;
        }
        finish(ReadState::failed, os_error::request_aborted, 0);
        return true;
    }

    void close_write_end() override { Fwrite_pipe.reset(); }
    void close_read_end() override { Fread_pipe.reset(); }

    void close() override {
        Fwrite_pipe.reset();
        Fread_pipe.reset();
        fopened = false;
    }

private:
    void init() {
        Funame = format_text("Anonymized.%.8X.%.8X", static_cast<std::uint32_t>(::getpid()), ++pipe_counter);
        std::optional<Pipe> ends = make_pipe();
        if (!ends) {
            Flast_error = last_os_error();
            return;
        }
        Fread_pipe = std::move(ends->read_end);
        Fwrite_pipe = std::move(ends->write_end);
        // The size is a wish: the system rounds it and caps it for ordinary users.
        if (Fbuffer_size > 0) {
            ::fcntl(Fread_pipe.get(), F_SETPIPE_SZ, static_cast<int>(std::min<std::uint32_t>(Fbuffer_size, 1 << 20)));
        }
        if (Fread_overlaped) {
            ::fcntl(Fread_pipe.get(), F_SETFL, ::fcntl(Fread_pipe.get(), F_GETFL) | O_NONBLOCK);
        }
        if (Fwrite_overlaped) {
            ::fcntl(Fwrite_pipe.get(), F_SETFL, ::fcntl(Fwrite_pipe.get(), F_GETFL) | O_NONBLOCK);
        }
        fopened = true;
    }

    bool read_available() {
        int available = 0;
        if (::ioctl(Fread_pipe.get(), FIONREAD, &available) != 0) {
            available = 0;
        }
        Fread_buffer.resize(static_cast<std::size_t>(available));
        const ssize_t count = available == 0 ? 0 : retry_on_interrupt([&] {
            return ::read(Fread_pipe.get(), Fread_buffer.data(), Fread_buffer.size());
        });
        if (count < 0) {
            finish(ReadState::failed, os_error_from_errno(), 0);
            return false;
        }
        finish(ReadState::done, os_error::success, static_cast<std::uint32_t>(count));
        return true;
    }

    void finish(ReadState state, OsError error, std::uint32_t count) {
        Fstate = state;
        Flast_error = error;
        FBytesRead = count;
    }

    Descriptor Fread_pipe;
    Descriptor Fwrite_pipe;
    std::uint32_t Fbuffer_size;
    bool Fread_overlaped;
    bool Fwrite_overlaped;
    [[maybe_unused]] std::uint32_t FTimeout;  // a pipe here has no default wait of its own
    std::string Funame;
    OsError Flast_error = os_error::success;
    ReadState Fstate = ReadState::idle;
    bool fopened = false;
    TBytes Fread_buffer;
    std::uint32_t FBytesRead = 0;
};

}  // namespace

std::shared_ptr<iOverlapedPipe> new_overlapped_pipe(bool aRead_overlaped, bool aWrite_overlaped, std::uint32_t aSize,
                                                    std::uint32_t aTimeout) {
    return std::make_shared<TOverlapedPipe>(aRead_overlaped, aWrite_overlaped, aSize, aTimeout);
}

}  // namespace zorv
