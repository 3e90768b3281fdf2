#include "app/update_check.h"

#include <QRegularExpression>
#include <QStringDecoder>

#include "brevolt/version.h"
#include "platform/charset.h"

namespace brevolt::app {
namespace {

// What Windows says of bytes that make no character in their code page.
constexpr const char* kNoMapping =
    "No mapping for the Unicode character exists in the target multi-byte "
    "code page";

QByteArray CharsetOf(const QByteArray& contentType) {
  static const QRegularExpression charset(
      R"re((?:^|;)\s*charset\s*=\s*"?([^";\s]+)"?)re",
      QRegularExpression::CaseInsensitiveOption);
  const auto match = charset.match(QString::fromLatin1(contentType));
  return match.hasMatch() ? match.captured(1).toLatin1() : QByteArray();
}

// A decoder that tells whether it holds back the start of a character.
class TBodyDecoder final : public QStringDecoder {
 public:
  using QStringDecoder::QStringDecoder;
  [[nodiscard]] bool HoldsPartialCharacter() const {
    return state.remainingChars != 0;
  }
};

}  // namespace

QString THTTPResponse::ContentAsString() const {
  const QByteArray charset = CharsetOf(ContentType);
  const bool utf8 =
      charset.isEmpty() || charset.compare("utf-8", Qt::CaseInsensitive) == 0;
  const auto decoder = [&](QStringConverter::Flags flags) {
    return utf8 ? TBodyDecoder(QStringDecoder::Utf8, flags)
                : TBodyDecoder(charset.constData(), flags);
  };
  TBodyDecoder stateful = decoder(QStringConverter::Flag::Default);
  if (!stateful.isValid()) {
    // Qt without ICU (as on Windows) decodes only the Unicode forms and
    // Latin-1; the system knows the other sets.
    const auto system = platform::DecodeCharset(
        std::string_view(charset.constData(), charset.size()),
        std::string_view(Body.constData(), Body.size()));
    if (!system) {
      throw EEncodingError("Unknown charset \"" + charset.toStdString() + "\"");
    }
    if (!system->valid) throw EEncodingError(kNoMapping);
    return QString::fromStdString(system->utf8);
  }
  // The decoder skips a byte-order mark at the start by default. A body cut
  // inside a character is as unreadable as one with a wrong byte: Qt's own
  // decoders keep such a tail in their state, waiting for more bytes; the
  // others report it only when told the input is complete.
  QString text = stateful.decode(Body);
  bool invalid = stateful.hasError() || stateful.HoldsPartialCharacter();
  if (!invalid) {
    TBodyDecoder complete = decoder(QStringConverter::Flag::Stateless);
    const QString whole = complete.decode(Body);
    invalid = complete.hasError() || whole != text;
  }
  if (invalid) {
    throw EEncodingError(kNoMapping);
  }
  return text;
}

QString RemoteVersionText(const QString& body) {
  return body.mid(body.lastIndexOf(u'=') + 1);
}

QString VersionButtonText(const QString& remoteVersion,
                          const std::string& localVersion) {
  const std::int32_t remote = VersionToNumber(remoteVersion.toStdString());
  const std::int32_t local = VersionToNumber(localVersion);
  const QString installed = QString::fromStdString(localVersion);
  if (local == remote) return "The latest version is installed: " + installed;
  if (local > remote) return "A pre-release version is installed: " + installed;
  return "Newer version available: " + remoteVersion;
}

}  // namespace brevolt::app
