#include "core/os/os.utils.processes.hpp"

#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "core/os/os.runapp.services.hpp"
#include "core/os/os.utils.version.hpp"

namespace zorv {

namespace {

// libxcb, loaded when a window list is first asked for, so that the programs start and run without a display.
struct Xcb {
    decltype(&::xcb_connect) connect = nullptr;
    decltype(&::xcb_connection_has_error) has_error = nullptr;
    decltype(&::xcb_disconnect) disconnect = nullptr;
    decltype(&::xcb_get_setup) get_setup = nullptr;
    decltype(&::xcb_setup_roots_iterator) roots = nullptr;
    decltype(&::xcb_screen_next) next_screen = nullptr;
    decltype(&::xcb_intern_atom) intern_atom = nullptr;
    decltype(&::xcb_intern_atom_reply) intern_atom_reply = nullptr;
    decltype(&::xcb_get_property) get_property = nullptr;
    decltype(&::xcb_get_property_reply) get_property_reply = nullptr;
    decltype(&::xcb_get_property_value) property_value = nullptr;
    decltype(&::xcb_get_property_value_length) property_length = nullptr;
    decltype(&::xcb_send_event) send_event = nullptr;
    decltype(&::xcb_flush) flush = nullptr;

    [[nodiscard]] bool loaded() const { return flush != nullptr; }
};

template <class Function>
bool bind(void* library, const char* name, Function& slot) {
    slot = reinterpret_cast<Function>(::dlsym(library, name));
    return slot != nullptr;
}

const Xcb& xcb() {
    static const Xcb library = [] {
        Xcb functions;
        void* handle = ::dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            return functions;
        }
        Xcb bound;
        const bool all =
            bind(handle, "xcb_connect", bound.connect) && bind(handle, "xcb_connection_has_error", bound.has_error) &&
            bind(handle, "xcb_disconnect", bound.disconnect) && bind(handle, "xcb_get_setup", bound.get_setup) &&
            bind(handle, "xcb_setup_roots_iterator", bound.roots) &&
            bind(handle, "xcb_screen_next", bound.next_screen) && bind(handle, "xcb_intern_atom", bound.intern_atom) &&
            bind(handle, "xcb_intern_atom_reply", bound.intern_atom_reply) &&
            bind(handle, "xcb_get_property", bound.get_property) &&
            bind(handle, "xcb_get_property_reply", bound.get_property_reply) &&
            bind(handle, "xcb_get_property_value", bound.property_value) &&
            bind(handle, "xcb_get_property_value_length", bound.property_length) &&
            bind(handle, "xcb_send_event", bound.send_event) && bind(handle, "xcb_flush", bound.flush);
        return all ? bound : functions;
    }();
    return library;
}

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }  // NOLINT(cppcoreguidelines-no-malloc)
};

// One connection to the display named by DISPLAY, with its root window.
class Display {
public:
    Display() {
        const Xcb& x = xcb();
        if (!x.loaded() || std::getenv("DISPLAY") == nullptr) {
            return;
        }
        int screen_number = 0;
        connection_ = x.connect(nullptr, &screen_number);
        if (connection_ == nullptr || x.has_error(connection_) != 0) {
            return;
        }
        xcb_screen_iterator_t screens = x.roots(x.get_setup(connection_));
        for (int index = 0; index < screen_number && screens.rem > 0; ++index) {
            x.next_screen(&screens);
        }
        root_ = screens.rem > 0 ? screens.data->root : 0;
    }
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;
    ~Display() {
        if (connection_ != nullptr) {
            xcb().disconnect(connection_);  // NOLINT(clang-analyzer-core.CallAndMessage): connected only when bound
        }
    }

    [[nodiscard]] bool usable() const { return connection_ != nullptr && root_ != 0; }

    xcb_atom_t atom(std::string_view name) {
        const Xcb& x = xcb();
        const std::unique_ptr<xcb_intern_atom_reply_t, FreeReply> reply(x.intern_atom_reply(
            // NOLINTNEXTLINE(clang-analyzer-core.CallAndMessage): a connection is made only once every pointer is bound
            connection_, x.intern_atom(connection_, 1, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
        return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    }

    std::vector<std::uint32_t> cardinals(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
        const Xcb& x = xcb();
        const std::unique_ptr<xcb_get_property_reply_t, FreeReply> reply(x.get_property_reply(
            connection_, x.get_property(connection_, 0, window, property, type, 0, 1 << 16), nullptr));
        if (!reply || reply->format != 32) {
            return {};
        }
        const auto* values = static_cast<const std::uint32_t*>(x.property_value(reply.get()));
        return {values, values + x.property_length(reply.get()) / 4};
    }

    std::vector<TWindowThreadInfo> windows() {
        std::vector<TWindowThreadInfo> found;
        if (!usable()) {
            return found;
        }
        const xcb_atom_t stacking = atom("_NET_CLIENT_LIST_STACKING");
        const xcb_atom_t pid = atom("_NET_WM_PID");
        if (stacking == XCB_ATOM_NONE || pid == XCB_ATOM_NONE) {
            return found;
        }
        std::vector<std::uint32_t> list = cardinals(root_, stacking, XCB_ATOM_WINDOW);
        // The list runs from the bottom up.
        std::reverse(list.begin(), list.end());
        for (const std::uint32_t window : list) {
            const std::vector<std::uint32_t> owner = cardinals(window, pid, XCB_ATOM_CARDINAL);
            if (!owner.empty()) {
                found.push_back({window, owner.front(), 0});
            }
        }
        return found;
    }

    bool close(std::uint64_t window) {
        if (!usable()) {
            return false;
        }
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = static_cast<xcb_window_t>(window);
        event.type = atom("WM_PROTOCOLS");
        event.data.data32[0] = atom("WM_DELETE_WINDOW");
        event.data.data32[1] = XCB_CURRENT_TIME;
        const Xcb& x = xcb();
        x.send_event(connection_, 0, event.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
        return x.flush(connection_) > 0;
    }

private:
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
};

}  // namespace

bool process_exists(std::uint32_t pid) {
    return pid != no_process_id && read_process_info(static_cast<pid_t>(pid)).has_value();
}

std::string get_process_image_path(std::uint32_t pid) {
    const std::optional<TprocessInfo> info = read_process_info(static_cast<pid_t>(pid));
    return info ? info->ExecutablePath : std::string();
}

std::string get_process_path_legacy(std::uint32_t pid) {
    return get_process_image_path(pid);
}

bool bind_query_full_process_image_name() {
    return true;
}

std::string process_entry_name(const TprocessInfo& entry) {
    return entry.ProcessId == 0 ? std::string() : entry.Name;
}

std::vector<TprocessInfo> own_user_processes() {
    std::vector<TprocessInfo> list = get_process_list();
    const uid_t own = ::geteuid();
    std::erase_if(list, [&](const TprocessInfo& each) { return each.UserID != own; });
    return list;
}

std::vector<TWindowThreadInfo> list_process_windows(std::uint32_t pid) {
    return list_processes_windows(std::span(&pid, 1));
}

std::vector<TWindowThreadInfo> list_processes_windows(std::span<const std::uint32_t> pids) {
    std::vector<std::uint32_t> sorted(pids.begin(), pids.end());
    std::sort(sorted.begin(), sorted.end());
    std::vector<TWindowThreadInfo> windows = Display().windows();
    std::erase_if(windows, [&](const TWindowThreadInfo& each) {
        return !std::binary_search(sorted.begin(), sorted.end(), each.processID);
    });
    return windows;
}

bool request_window_close(std::uint64_t window) {
    return Display().close(window);
}

void install_os_runapp_services() {
    TRunAppServices services;
    services.process_list = [] {
        std::vector<TRunningProcess> processes;
        for (TprocessInfo& each : own_user_processes()) {
            processes.push_back(
                {each.ProcessId, each.ParentProcessID, std::move(each.ExecutablePath), std::move(each.Arguments)});
        }
        return processes;
    };
    services.windows_of = [](std::span<const std::uint32_t> ids) {
        std::vector<TProcessWindow> windows;
        for (const TWindowThreadInfo& each : list_processes_windows(ids)) {
            windows.push_back({each.wnd, each.processID});
        }
        return windows;
    };
    services.request_close = request_window_close;
    services.file_version = [](std::string_view path) -> std::optional<std::string> {
        std::string version;
        std::string product_id;
        if (read_version_resource(path, version, product_id, false)) {
            return version;
        }
        return std::nullopt;
    };
    install_runapp_services(services);
}

}  // namespace zorv
