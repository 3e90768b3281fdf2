// The recursive folder walker.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "brevolt/directory_lister.h"

namespace brevolt {

using TFileCallback = std::function<void(const std::filesystem::path&)>;
using TFolderCallback = std::function<void(const std::filesystem::path&)>;
using TAbortCallback = std::function<void(bool& Stop)>;
// Runs whatever the caller needs between two entries (a UI's pending
// messages); called after each OnFile and after each OnFolder, nowhere else.
using TMessagePump = std::function<void()>;

// The search attribute set asked of the listing, and the attributes that keep
// a file from being handed over.
inline constexpr std::uint32_t kSearchAttributes =
    attr::kReadOnly | attr::kDirectory | attr::kArchive | attr::kNormal;
inline constexpr std::uint32_t kFileExclusion =
    attr::kHidden | attr::kSystem | attr::kTemporary | attr::kReparsePoint |
    attr::kCompressed | attr::kVirtual;

// Walks Folder depth first, in the listing's own order. Every file whose
// extension equals Extension (ASCII case folded) and that carries none of the
// excluded attributes goes to OnFile; before a sub-folder is walked, OnFolder
// receives the path of the folder being listed. OnCheckAbort is asked before
// every entry. Any callback may be empty. Errors from callbacks pass through
// after every open listing has been closed.
void ScanFolder(const std::filesystem::path& Folder,
                const std::string& Extension, bool Descend,
                const TFileCallback& OnFile, const TFolderCallback& OnFolder,
                const TAbortCallback& OnCheckAbort,
                const TMessagePump& ProcessMessages = {},
                DirectoryLister& Lister = RealDirectoryLister());

// What a walk makes of one entry of a folder's listing, when it descends
// into sub-folders or not and hands over names ending in `extension`
// (ASCII case folded): passed over, a folder to walk, or a file to hand
// over. Every walk of the tree asks this, so that all find the same files.
enum class EntryRole { kPassed, kFolder, kFile };
EntryRole RoleOf(const DirEntry& entry,
                 std::basic_string_view<NativeChar> extension, bool descend);

// `folder` ending in one separator, as walks name the folders they list.
NativeString WithTrailingSeparator(NativeString folder);

// A file a walk found: the path of its folder, ending in a separator, and
// its name.
using TFoundFileCallback =
    std::function<void(const NativeString& Base, const NativeString& Name)>;

// ScanFolder for a caller that takes many files and has no folder callback
// or message pump: each file comes as its folder's path and its name, so
// that no path object is built for it.
void WalkFolder(const std::filesystem::path& Folder,
                const std::string& Extension, bool Descend,
                const TFoundFileCallback& OnFile,
                const TAbortCallback& OnCheckAbort, DirectoryLister& Lister);

}  // namespace brevolt
