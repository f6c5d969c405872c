// The station's own pictures are PNG files read with Qt's built-in PNG
// reader: a PNG reads back as written, with its texts (the clip's frame count
// and delay), and anything else it is given is refused, never read as a
// picture, also a picture of another format that Qt could read.

#include "CImageFile.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The channels step differently along x and y, so swapped channels or shifted rows would show up
// in a comparison. Pixel (5, 2) gets red 35, green 26, blue 7 and, in ARGB32, alpha 10. RGB32 has
// no alpha channel, so its pixels are made opaque.
QImage Sample(QImage::Format format, int width, int height)
{
    QImage image(width, height, format);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgba(x * 7 % 256, y * 13 % 256, (x + y) % 256, format == QImage::Format_RGB32 ? 255 : (x * y) % 256));
    }
    return image;
}

// Opening for writing truncates, so a reused path holds the new bytes alone. Empty content
// succeeds too: zero bytes written equals size zero. The file is closed on return, before a caller
// reads it.
bool WriteFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

} // namespace

// One temporary directory serves the whole run; rows of a test reuse the same file name in it,
// each overwriting the last.
class TstImageFile : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

private slots:
    void pngReadsBackAsWritten_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QStringList>("texts"); // key, value, key, value...
        QTest::newRow("clip strip") << int(QImage::Format_RGB32) << QSize(384, 45)
                                    << QStringList{QStringLiteral("Frames"), QStringLiteral("8"),
                                                   QStringLiteral("Delay"), QStringLiteral("200")};
        QTest::newRow("icon with alpha") << int(QImage::Format_ARGB32) << QSize(16, 16) << QStringList();
        QTest::newRow("one pixel") << int(QImage::Format_ARGB32) << QSize(1, 1) << QStringList();
        QTest::newRow("odd width") << int(QImage::Format_RGB32) << QSize(13, 3)
                                   << QStringList{QStringLiteral("Frames"), QStringLiteral("1")};
    }

    void pngReadsBackAsWritten()
    {
        QFETCH(int, format);
        QFETCH(QSize, size);
        QFETCH(QStringList, texts);
        QImage image = Sample(QImage::Format(format), size.width(), size.height());
        for (int i = 0; i + 1 < texts.size(); i += 2)
            image.setText(texts[i], texts[i + 1]);
        const QString path = m_dir.filePath(QStringLiteral("picture.png"));
        QVERIFY(image.save(path, "PNG"));

        const QImage read = CImageFile::ReadPng(path);
        // A null image has an invalid format, so a failed read already stops here.
        QCOMPARE(read.format(), image.format());
        QCOMPARE(read, image);
        // Comparing images covers size, format and pixels but not texts, so these need their own
        // check.
        for (int i = 0; i + 1 < texts.size(); i += 2)
            QCOMPARE(read.text(texts[i]), texts[i + 1]);
    }

    void otherFilesGiveNoPicture_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("not a picture") << QByteArray("no picture at all");
        // The eight signature bytes are genuine, so a reader that checked no further would accept
        // this row.
        QTest::newRow("PNG signature, then junk") << QByteArray("\x89PNG\r\n\x1a\n junk", 14);
        const QImage image = Sample(QImage::Format_RGB32, 4, 4);
        for (const char* format : {"BMP", "PPM", "XPM"}) {
            QByteArray encoded;
            {
                QBuffer buffer(&encoded);
                buffer.open(QIODevice::WriteOnly);
                // Without this check a failed encoding would leave no bytes, and the row would
                // merely repeat the empty one.
                QVERIFY(image.save(&buffer, format));
            }
            QTest::addRow("%s", format) << encoded;
        }
    }

    void otherFilesGiveNoPicture()
    {
        QFETCH(QByteArray, content);
        // The name ends in .png for every row, so only the content can give the file away.
        const QString path = m_dir.filePath(QStringLiteral("other.png"));
        // An unwritten file would also read as null and let the test pass for the wrong reason.
        QVERIFY(WriteFile(path, content));
        QVERIFY(CImageFile::ReadPng(path).isNull());
    }

    void missingFileGivesNoPicture()
    {
        // No other test writes this name, so the order of the tests does not matter.
        QVERIFY(CImageFile::ReadPng(m_dir.filePath(QStringLiteral("nowhere.png"))).isNull());
    }
};

QTEST_MAIN(TstImageFile)
#include "tst_imagefile.moc"
