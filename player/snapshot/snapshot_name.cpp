#include "player/snapshot/snapshot_name.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringDecoder>

#include <iconv.h>

#include <string>

namespace corvexa {

namespace {

bool isValidUtf8(const std::string& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    (void)text;
    return !decoder.hasError();
}

// Longest prefix of at most limit bytes that ends on a UTF-8 character boundary.
size_t utf8Cut(const std::string& bytes, size_t limit) {
    if (bytes.size() <= limit)
        return bytes.size();
    size_t cut = limit;
    while (cut > 0 && (static_cast<uint8_t>(bytes[cut]) & 0xc0) == 0x80)
        --cut;
    return cut;
}

// Longest prefix of at most limit bytes that does not split a Big5 pair.
size_t big5Cut(const std::string& bytes, size_t limit) {
    size_t position = 0;
    while (position < bytes.size()) {
        const uint8_t lead = static_cast<uint8_t>(bytes[position]);
        const size_t length = (lead >= 0x81 && lead <= 0xfe) ? 2 : 1;
        if (position + length > limit || position + length > bytes.size())
            break;
        position += length;
    }
    return position;
}

QString fromBig5(const std::string& bytes) {
    iconv_t converter = iconv_open("UTF-8", "CP950");
    if (converter == reinterpret_cast<iconv_t>(-1))
        return QString::fromLatin1(bytes.data(), qsizetype(bytes.size()));
    std::string input = bytes;
    std::string output(input.size() * 4 + 4, '\0');
    char* in = input.data();
    size_t inLeft = input.size();
    char* out = output.data();
    size_t outLeft = output.size();
    while (inLeft > 0) {
        if (iconv(converter, &in, &inLeft, &out, &outLeft) != static_cast<size_t>(-1))
            break;
        // A byte that is no Big5: keep a replacement and go on with the next one.
        if (outLeft < 3)
            break;
        *out++ = '?';
        --outLeft;
        ++in;
        --inLeft;
    }
    iconv_close(converter);
    return QString::fromUtf8(output.data(), qsizetype(output.size() - outLeft));
}

QString makeSafeForFileName(QString name) {
    for (QChar& c : name) {
        const char16_t u = c.unicode();
        if (u == u'/' || u == u'\\' || u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0))
            c = u'_';
    }
    // Leading dots would hide the file on Linux; a name of only dots would
    // name a directory. Both become underscores.
    for (QChar& c : name) {
        if (c != u'.')
            break;
        c = u'_';
    }
    return name;
}

} // namespace

QString deviceNameForFile(const uint8_t* bytes, size_t maxLength) {
    size_t length = 0;
    while (length < maxLength && bytes[length] != 0)
        ++length;
    std::string raw(reinterpret_cast<const char*>(bytes), length);
    const size_t limit = kNamePrefixSize - 1;
    if (isValidUtf8(raw)) {
        raw.resize(utf8Cut(raw, limit));
        return makeSafeForFileName(QString::fromUtf8(raw.data(), qsizetype(raw.size())));
    }
    raw.resize(big5Cut(raw, limit));
    return makeSafeForFileName(fromBig5(raw));
}

QString snapshotFileName(const QString& prefix, int64_t seconds, const char* extension) {
    time_t when = seconds > 0 ? static_cast<time_t>(seconds) : std::time(nullptr);
    struct tm local {};
    localtime_r(&when, &local);
    // The prefix is appended as it is, never used as a format.
    return prefix +
           QString::asprintf("_%04d%02d%02d_%02d%02d%02d.", local.tm_year + 1900, local.tm_mon + 1,
                             local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec) +
           QString::fromLatin1(extension);
}

QString defaultSnapshotFolder(const QString& current, const QString& home,
                              const QString& pictures) {
    const QFileInfo here(current);
    if (!current.isEmpty() && here.isDir() && here.isWritable() &&
        here.canonicalFilePath() != QFileInfo(home).canonicalFilePath())
        return current;
    const QString base =
        pictures.isEmpty() ? QDir(home).filePath(QStringLiteral("Pictures")) : pictures;
    const QString folder = QDir(base).filePath(QStringLiteral("Corvexa"));
    QDir().mkpath(folder); // a failure shows when the snapshot cannot be written
    return folder;
}

QString defaultSnapshotFolder() {
    return defaultSnapshotFolder(
        QDir::currentPath(), QDir::homePath(),
        QStandardPaths::writableLocation(QStandardPaths::PicturesLocation));
}

} // namespace corvexa
