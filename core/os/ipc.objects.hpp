#pragma once

// The channel of ipc.interfaces.hpp over local sequenced-packet sockets: "<folder>/ZORVPIPE_<name>", 0600, in a
// folder of the user's alone. The server holds "<folder>/<name>.lock", a lock of its open file, for as long as it
// serves; whether it runs is asked of that lock, never by connecting. Each side checks the other's credentials.
//
// A message travels as packets: one of 1 to 65536 bytes ends it; one of 65537 bytes carries 65536 and a filler byte,
// and more follows. A message above 16 MiB closes the connection.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/os/ipc.interfaces.hpp"
#include "core/platform/descriptor.hpp"
#include "core/platform/event.hpp"

namespace zorv {

[[nodiscard]] std::shared_ptr<IPipeServer> new_pipe_server(std::string_view name);
[[nodiscard]] std::shared_ptr<IPipeClient> new_pipe_client(std::string_view name);

/// "$XDG_RUNTIME_DIR/zorv", or without a runtime folder "zorv/run" in the XDG cache folder.
[[nodiscard]] std::string default_socket_dir();

namespace ipc {

inline constexpr std::string_view pipe_prefix = "ZORVPIPE_";
inline constexpr std::size_t packet_payload = 65536;
inline constexpr std::size_t max_message_size = 16 * 1024 * 1024;

/// The socket folder, opened without following a link: nothing, with `last_os_error` 5, unless it is a folder of
/// `owner` that neither group nor others may write. With `create` a missing folder is made 0700.
[[nodiscard]] Descriptor open_socket_dir(std::string_view folder, uid_t owner, bool create);
/// The name as the system reaches it through the open folder (the 108-byte limit is far), or nothing, with
/// `last_os_error` 123 for a name that holds "/" or is empty and 206 for one that is too long.
[[nodiscard]] std::optional<std::string> entry_path(const Descriptor& folder, std::string_view entry);
[[nodiscard]] TPipePeer peer_of(int socket);

/// Sends one message. 109 when the peer has gone.
[[nodiscard]] OsError send_message(int socket, ByteView message);
/// Receives one message; with `cancel` a set event ends the wait with 1223. 109 when the peer closed its end, 13
/// for a message that breaks the framing or the size limit.
[[nodiscard]] OsError receive_message(int socket, TBytes& message, const TEvent* cancel);

}  // namespace ipc

}  // namespace zorv
