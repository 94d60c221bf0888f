#include "downloader/gui/logic/main.target_question.hpp"

#include <unistd.h>

#include "core/base/core_interfaces.hpp"
#include "core/path/path.utils.attributes.hpp"
#include "core/path/path.utils.file_names.hpp"
#include "core/path/path.utils.known_folders.hpp"
#include "core/path/path.utils.texts.hpp"
#include "core/path/path.utils.touch.hpp"
#include "downloader/gui/logic/main.download_rows.hpp"

namespace zorv {

namespace {

std::string folder_of(std::string_view path) {
    const std::string folder = exclude_trailing_delimiter(extract_dir(path));
    return folder.empty() ? std::string("/") : folder;
}

/// Whether a file could be made in `folder`, or in the folder that would hold it once made. Asks the rights and the
/// volume's read-only mark, writes nothing.
bool could_write_into(std::string folder) {
    while (!folder.empty() && !directory_exists(folder, true)) {
        folder = exclude_trailing_delimiter(extract_dir(folder));
    }
    return !folder.empty() && ::access(folder.c_str(), W_OK | X_OK) == 0;
}

std::string with_words(std::string text, OsError error) {
    const std::string words = os_error_message(error);
    return words.empty() ? text : text + "\n" + translate_fmt("The system says: %s", words);
}

std::string space_text(std::string_view target, OsError error, std::int64_t size) {
    if (error == os_error::file_too_large) {
        return translate_fmt("The disk of this folder can't hold a file this large (%s). Choose another folder.",
                             size_text(size));
    }
    const auto space = get_disk_free_space(folder_of(target));
    const std::string free = space ? size_text(static_cast<std::int64_t>(space->free_bytes)) : translate("unknown");
    return translate_fmt(
        "The disk of this folder is full: the file needs %s, and %s are free. Free some space, then press Save or "
        "Start, or choose another folder.",
        size_text(size), free);
}

std::string other_text(OsError error) {
    switch (error) {
        case os_error::file_not_found:
        case os_error::path_not_found:
            return translate("The folder or its drive is not there. Connect the drive or choose another folder.");
        case os_error::sharing_violation:
            return translate("Another program is using the file. Close it, or choose another name.");
        default:
            return translate("Choose another name or folder: the file waits until you do.");
    }
}

}  // namespace

ETargetProblem target_problem(OsError move_error) noexcept {
    // Only the move itself meets the name: a folder on the way that can't be made because a file stands there is
    // another problem.
    if (move_error == os_error::file_exists) {
        return ETargetProblem::exists;
    }
    if (is_out_of_space(move_error)) {
        return ETargetProblem::no_space;
    }
    if (is_access_denied(move_error) || move_error == os_error::write_protect) {
        return ETargetProblem::not_writable;
    }
    return ETargetProblem::other;
}

std::string writable_folder_instead_of(std::string_view refused_folder) {
    const std::string refused = exclude_trailing_delimiter(refused_folder);
    const std::string downloads = known_folder_path(Tknown_folder::KF_USER_DOWNLOADS);
    if (!downloads.empty() && exclude_trailing_delimiter(downloads) != refused && could_write_into(downloads)) {
        return downloads;
    }
    return known_folder_path(Tknown_folder::KF_USER_ROOT);
}

TTargetQuestion target_question(std::string_view target, OsError move_error, std::int64_t size) {
    TTargetQuestion question;
    question.problem = target_problem(move_error);
    // A folder at the target's name meets a move without replacing as a name taken, and one that replaces as a
    // folder in the way.
    if ((move_error == os_error::file_exists || move_error == os_error::is_a_directory) &&
        directory_exists(target, false)) {
        question.problem = ETargetProblem::folder_exists;
    }
    switch (question.problem) {
        case ETargetProblem::folder_exists:
            question.title = translate("A folder has this name");
            question.heading = translate("A folder of that name is already there");
            question.text = translate(
                "The file can't take the folder's place: save it under another name, or choose another folder. The "
                "folder stays as it is.");
            question.proposal = unique_numbered_name(target);
            return question;
        case ETargetProblem::exists:
            question.title = translate("The file is already there");
            question.heading = translate("A file of that name is already there");
            question.proposal = unique_numbered_name(target);
            return question;
        case ETargetProblem::no_space:
            question.title = translate("The disk is full");
            question.heading = translate("There is no room for this file");
            question.text = space_text(target, move_error, size);
            // Once there is room the same path is the answer; another folder is typed or chosen.
            question.proposal = std::string(target);
            return question;
        case ETargetProblem::not_writable:
            question.title = translate("The folder can't be written");
            question.heading = translate("You may not write into this folder");
            question.text = with_words(translate("Choose another folder: the file waits until you do."), move_error);
            break;
        case ETargetProblem::other:
            question.title = translate("The file can't be saved");
            question.heading = translate("The file can't be saved");
            question.text = with_words(other_text(move_error), move_error);
            if (const std::string folder = folder_of(target);
                directory_exists(folder, true) && ::access(folder.c_str(), W_OK | X_OK) == 0) {
                question.proposal = std::string(target);
                return question;
            }
            break;
    }
    question.proposal = path_combine(writable_folder_instead_of(folder_of(target)), extract_filename(target));
    return question;
}

}  // namespace zorv
