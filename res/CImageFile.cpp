#include "CImageFile.h"

#include <QImageReader>

QImage CImageFile::ReadPng(const QString& path)
{
    QImageReader reader(path, "png");
    // Only a plugin that names "png" itself is asked; none does, so the
    // built-in reader takes the file.
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}
