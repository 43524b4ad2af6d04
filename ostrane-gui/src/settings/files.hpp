#pragma once
// Files the program keeps in the user's configuration directory (settings, alert cache),
// and files the user asks it to write.

#include <filesystem>
#include <string_view>

#include "ostrane_core/result.hpp"

namespace ostrane_gui {

// Writes `text` to a new file beside `path`, flushes it to disk and renames it over `path`,
// so readers and a crash mid-write see the old or the new content, never a truncated
// file. Each call has a temporary file of its own, so concurrent writers never mix their
// bytes. On failure `path` is untouched and the temporary file removed; the error is the
// system's text. Temporary files left by killed writers of `path` are removed first.
ostrane_core::Status replace_file(const std::filesystem::path& path, std::string_view text);

// The same for a file the user chose (an export): a symbolic link is followed and its
// target replaced (or created, when it does not exist yet), a file that exists keeps its
// mode, and its owner and group where the system allows. A read-only file is refused:
// "the file is read-only".
ostrane_core::Status replace_user_file(const std::filesystem::path& path, std::string_view text);

}  // namespace ostrane_gui
