#pragma once

#include <QImage>
#include <QString>

// Reads the program's own pictures. Those built into it (the station's clip
// and icon) are kept as plain pixels ("raw", below), read with one copy: no
// decoder, no image plugin, no compression, nothing to decode before the
// first paint. Other pictures are read as PNG with Qt's built-in reader; a
// plain QImage(path) would first load every image-format plugin installed
// (GIF, JPEG, ICO, SVG and their libraries) to ask each whether it wants the
// file, which at start-up cost more than reading the pictures themselves.
//
// The raw form: one line of ASCII
//   "MORVANE-RAW <width> <height> <format>[ <key>=<value>]...\n"
// (format: QImage::Format_RGB32 or Format_ARGB32, as a number; the keys and
// values as QImage::text() gives them back, without spaces), then
// width x height 32-bit pixels, row after row, in the machine's byte order.
class CImageFile
{
public:
    // The picture, or a null image when the file is missing or unreadable.
    static QImage Read(const QString& path);
    // The picture in the raw form; false when it has another format.
    static bool WriteRaw(const QImage& image, const QString& path);

private:
    static QImage ReadRaw(const QByteArray& data);
};
