#pragma once

#include <QImage>
#include <QString>

// Reads the program's own pictures (PNG files in its resources) with Qt's
// built-in PNG reader. A plain QImage(path) first loads every image-format
// plugin installed (GIF, JPEG, ICO, SVG and their libraries) to ask each
// whether it wants the file, which at start-up cost more than reading the
// pictures themselves.
class CImageFile
{
public:
    // The picture, or a null image when the file is missing or not a PNG.
    static QImage ReadPng(const QString& path);
};
