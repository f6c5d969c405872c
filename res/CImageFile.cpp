/*
 * Picks the decoder by the file's first bytes: the raw mark sends the whole file through the raw
 * parser, anything else goes to the PNG reader. Raw reading and writing share the mark, the header
 * limit and the pixel format test, so a change of layout concerns both. Failure shows only as a
 * null image or false.
 */
#include "CImageFile.h"

#include <QFile>
#include <QImageReader>
#include <QList>
#include <QSaveFile>

#include <cstring>

namespace {
const QByteArray kMagic = QByteArrayLiteral("MORVANE-RAW ");
// More than any header the program writes; a longer one is not this format.
constexpr qsizetype kMaxHeader = 1024;

bool IsRawFormat(int format)
{
    return format == QImage::Format_RGB32 || format == QImage::Format_ARGB32;
}
}

QImage CImageFile::Read(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QImage();
    // peek leaves the file position at 0, so both ways of reading below see the file from its
    // start.
    if (file.peek(kMagic.size()) == kMagic)
        return ReadRaw(file.readAll());
    QImageReader reader(&file, "png");
    // Only a plugin that names "png" itself is asked; none does, so the
    // built-in reader takes the file.
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}

QImage CImageFile::ReadRaw(const QByteArray& data)
{
    const qsizetype end = data.left(kMaxHeader).indexOf('\n');
    if (end < 0)
        return QImage();
    const QList<QByteArray> fields = data.left(end).mid(kMagic.size()).split(' ');
    bool okWidth = false, okHeight = false, okFormat = false;
    // A missing field comes back empty and fails toInt, so a header with too few fields is
    // rejected below.
    const int width = fields.value(0).toInt(&okWidth);
    const int height = fields.value(1).toInt(&okHeight);
    const int format = fields.value(2).toInt(&okFormat);
    if (!okWidth || !okHeight || !okFormat || width < 1 || height < 1 || width > 4096 || height > 4096
        || !IsRawFormat(format))
        return QImage();
    const qsizetype rowBytes = qsizetype(width) * 4;
    const char* pixels = data.constData() + end + 1;
    // The match is exact, so cut-off and overlong data are both refused: 2 x 3 pixels need 24
    // bytes.
    if (data.size() - (end + 1) != rowBytes * height)
        return QImage();

    QImage image(width, height, QImage::Format(format));
    if (image.isNull())
        return QImage();
    for (int y = 0; y < height; ++y)
        std::memcpy(image.scanLine(y), pixels + y * rowBytes, size_t(rowBytes));
    for (qsizetype i = 3; i < fields.size(); ++i) {
        const qsizetype equals = fields[i].indexOf('=');
        // Refuses a field without '=' or with an empty key. The split is at the first '=', so
        // a=b=c gives the value b=c.
        if (equals <= 0)
            return QImage();
        image.setText(QString::fromUtf8(fields[i].left(equals)), QString::fromUtf8(fields[i].mid(equals + 1)));
    }
    return image;
}

bool CImageFile::WriteRaw(const QImage& image, const QString& path)
{
    if (image.isNull() || !IsRawFormat(image.format()))
        return false;
    QByteArray header = kMagic + QByteArray::number(image.width()) + ' ' + QByteArray::number(image.height()) + ' '
        + QByteArray::number(int(image.format()));
    // A text that the reader would split in the wrong place makes the write fail; '=' does so only
    // in a key.
    for (const QString& key : image.textKeys()) {
        const QByteArray name = key.toUtf8(), value = image.text(key).toUtf8();
        if (name.isEmpty() || name.contains(' ') || name.contains('=') || name.contains('\n') || value.contains(' ')
            || value.contains('\n'))
            return false;
        header += ' ' + name + '=' + value;
    }
    header += '\n';
    if (header.size() > kMaxHeader)
        return false;
    // The data goes to a temporary file that replaces path only at commit, so an early return
    // leaves an existing picture as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(header) != header.size())
        return false;
    const qsizetype rowBytes = qsizetype(image.width()) * 4;
    for (int y = 0; y < image.height(); ++y) {
        if (file.write(reinterpret_cast<const char*>(image.constScanLine(y)), rowBytes) != rowBytes)
            return false;
    }
    return file.commit();
}
