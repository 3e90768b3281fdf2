// Path text as the system spells it: the separator, the extension, and
// the conversion between native text and UTF-8.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "brevolt/directory_lister.h"

namespace brevolt::platform {

// The separator that the walker puts between a folder and a name.
#ifdef _WIN32
inline constexpr NativeChar kPathSeparator = L'\\';
#else
inline constexpr NativeChar kPathSeparator = '/';
#endif

// The part of `path` from its last dot to the end, unless a path separator
// follows that dot; empty otherwise. UTF-8.
std::string ExtensionOf(const std::filesystem::path& path);

// Converts between native path text and UTF-8. On POSIX both are the same
// bytes, so a name that is not valid UTF-8 passes through unchanged.
std::string NativeToUtf8(const NativeString& text);
NativeString Utf8ToNative(std::string_view text);

}  // namespace brevolt::platform
