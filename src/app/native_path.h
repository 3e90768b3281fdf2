// A file's path as the window shows it and as the system names it: the
// system's own form (its separators, its bytes or UTF-16) kept exact both
// ways, as UTF-8 in a QString.
#pragma once

#include <QString>
#include <filesystem>
#include <string_view>

#include "platform/paths.h"

namespace brevolt::app {

inline QString ToQString(const std::filesystem::path& path) {
  return QString::fromStdString(platform::NativeToUtf8(path.native()));
}

inline std::filesystem::path ToPath(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  return platform::Utf8ToNative(
      std::string_view(utf8.constData(), utf8.size()));
}

}  // namespace brevolt::app
