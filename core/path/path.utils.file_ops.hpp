#pragma once

// Deleting, copying and moving files, the usual stream openers, whole-file reading and writing, and tree deletion.
// Results given as `OsError` are 0 for success.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/core_interfaces.remote_operation.hpp"
#include "core/path/iostream.classes.file_stream.hpp"
#include "core/path/path.types.attributes.hpp"
#include "core/path/path.types.walk.hpp"
#include "core/text/utils.text.encoding.hpp"

namespace zorv {

/// The result of `delete_file_error` for an empty path.
inline constexpr OsError no_path_given = 0xFFFF'FFFF;

/// Unlinks a file, a read-only one too; a folder gives `os_error::is_a_directory`.
[[nodiscard]] OsError delete_file_error(std::string_view path);
/// True when the file is gone: with a time-out, a missing file counts as gone and a file that another holder locks
/// is tried again until the time runs out. With 0 it is one try, and a missing file gives false.
bool delete_file_retry(std::string_view path, std::uint32_t timeout_ms);
/// The same loop, with its last error; a missing file is 0 when there is a time-out.
OsError delete_file_retry_error(std::string_view path, std::uint32_t timeout_ms);
[[nodiscard]] bool is_existing_file(std::string_view path, bool follow_links = true);
/// Applies the rights and read-only state of `attributes` when the file exists.
bool set_attributes_if_exists(std::string_view path, TFileAttributes attributes, bool follow_links = true);

/// Copies a file. With `use_system_copy` ("shell_copy") the kernel copies it, a link is copied as a link, the
/// destination keeps the source's write time and rights and is removed again after a failure. Otherwise the file is
/// copied through streams, keeping times and attributes when asked, and a failure leaves what was written.
///
/// A performer gives the parameters ("fail_if_exist", "preserve_time", "preserve_attr", "copy_symlink",
/// "no_buffering", "shell_copy"), gets the progress, pauses the copy while it is paused, and ends it with
/// `os_error::request_aborted` when it is cancelled; it is started and stopped with the result. An existing destination
/// with "fail_if_exist" gives `os_error::file_exists`; a copy onto the source itself gives
/// `os_error::sharing_violation` and changes nothing.
OsError copy_file_ex(std::string_view source, std::string_view destination, bool use_system_copy,
                     IRemoteOperationPerformer* performer = nullptr);
/// Copies what is left of `source` into `target`, two open descriptors (so that a caller can open them relative to a
/// folder, never following links): through the kernel where it can, else by reading and writing. A performer gets the
/// progress against `size`, pauses the copy while it is paused and ends it with `os_error::request_aborted` when it
/// is cancelled. With `write_behind`, for a copy that ends in fsync, the disk writes the copy while it goes.
OsError copy_descriptor_content(int source, int target, std::int64_t size, IRemoteOperationPerformer* performer,
                                bool write_behind);
/// Renames, or across file systems copies beside the destination, syncs, renames and then unlinks the source, which
/// a failure or a cancel leaves in place. A performer gives "replace_existing", "copy_allowed", "write_through" and
/// "delay_until_reboot" (which moves at once) and follows the progress as for a copy.
OsError move_file_ex(std::string_view source, std::string_view destination, bool unused = false,
                     IRemoteOperationPerformer* performer = nullptr);
bool move_file_with_options(std::string_view source, std::string_view destination, bool use_system_copy,
                            IRemoteOperationPerformer* performer = nullptr);
OsError move_file(std::string_view source, std::string_view destination);
/// Removes what a move across file systems to `destination` that was cut short (a kill, a crash) left beside it: its
/// hidden staging copy. Only the copies of no running move may be removed. Returns how many were removed.
std::size_t remove_move_staging(std::string_view destination);

// Stream openers. Share level 0 lets nobody else in, 1 lets others read, 2 lets everybody in; any other level opens
// nothing. The cached form has a buffer of 32678 bytes. Nothing when the file does not open, and `last_os_error`
// says why.
[[nodiscard]] std::unique_ptr<TZorvFileStream> open_file_read_stream(std::string_view file_name, int share_level = 2,
                                                                     bool cached = false);
/// Opens or creates the file for reading and writing, creating its folders.
[[nodiscard]] std::unique_ptr<TZorvFileStream> open_file_write_stream(std::string_view file_name, int share_level = 1,
                                                                      bool cached = false);
/// Creates a new file, creating its folders; an existing one gives `os_error::file_exists`.
[[nodiscard]] std::unique_ptr<TZorvFileStream> create_new_file_stream(std::string_view file_name, int share_level = 0,
                                                                      bool cached = false);

/// How a text file is decoded: `automatic` takes a byte-order mark, or UTF-8 when the bytes are valid UTF-8 and
/// Windows-1252 otherwise, and tells which it took.
enum class TTextFileEncoding : std::uint8_t { automatic, utf8, utf16le, utf16be, windows1252 };

/// False when the file does not open, `max_size` is below 1 or the file is larger.
bool read_file_bytes(std::string_view file_name, TBytes& bytes, std::int32_t max_size = 2147483647);
/// At most `limit` bytes when it is positive; true when all of them were read.
bool read_file_raw(std::string_view file_name, std::string& raw, std::int64_t limit = 0);
/// The text as UTF-8, without its byte-order mark.
bool read_text_file_ex(std::string_view file_name, std::string& text, TTextFileEncoding& encoding,
                       std::int64_t limit = 0);
[[nodiscard]] std::string read_text_file(std::string_view file_name,
                                         TTextFileEncoding encoding = TTextFileEncoding::automatic,
                                         std::int64_t limit = 0);
/// The lines that are not empty, split at every CR and LF.
[[nodiscard]] std::vector<std::string> read_text_lines(std::string_view file_name,
                                                       TTextFileEncoding encoding = TTextFileEncoding::automatic,
                                                       std::int64_t limit = 0);
/// What the file's first bytes hold; `te_binary` when it does not open. Raises `EReadError` on a short read.
[[nodiscard]] DetectedEncoding detect_file_text_encoding(std::string_view file_name, std::int64_t limit = 0);

// Whole-file writing: the folders are created and the file ends where the new content does.
/// Copies `source` from its position (from 0 with `from_start`) to its end. Raises the stream error of a failed copy.
bool write_stream_to_file(std::string_view file_name, TStream& source, bool from_start);
/// `text` is UTF-8; with `with_preamble` the encoding's byte-order mark comes first.
bool write_text_file(std::string_view file_name, std::string_view text,
                     TTextFileEncoding encoding = TTextFileEncoding::utf8, bool with_preamble = false);
bool write_file_raw(std::string_view file_name, std::string_view raw, bool with_bom = false);

/// Deletes a folder's content and then the folder, never following a link: a link is removed as a link, so what it
/// leads to stays. Without `delete_files` only folders and links go; without `recursive` only the folder's own
/// entries. With `remove_empty_parents`, after a full success, the parents that are left empty go too. A path that
/// is no folder gives `os_error::directory` and changes nothing.
void delete_directory_tree(TDirectoryStats& stats, std::string_view path, bool delete_files = true,
                           bool recursive = true, bool remove_empty_parents = false);

}  // namespace zorv
