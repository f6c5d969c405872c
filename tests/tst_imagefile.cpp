// The station's own pictures: the raw form it carries them in reads back as
// written, with its texts, and anything else it is given is refused, never
// read as a picture.

#include "CImageFile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Builds a picture whose pixel values depend on their position, so that swapped rows, columns or
// channels show up in a comparison. In a format with alpha, x = 2, y = 3 gives red 14, green 39,
// blue 5 and alpha 6; for RGB32 the alpha is 255 throughout.
QImage Sample(QImage::Format format, int width, int height)
{
    QImage image(width, height, format);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgba(x * 7 % 256, y * 13 % 256, (x + y) % 256, format == QImage::Format_RGB32 ? 255 : (x * y) % 256));
    }
    return image;
}

// True only if the file opened and took every byte; empty content counts as written and leaves an
// empty file. The file is closed on return, so the content is on disk before a caller reads it
// back.
bool WriteFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

} // namespace

class TstImageFile : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

private slots:
    void rawReadsBackAsWritten_data()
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

    void rawReadsBackAsWritten()
    {
        QFETCH(int, format);
        QFETCH(QSize, size);
        QFETCH(QStringList, texts);
        QImage image = Sample(QImage::Format(format), size.width(), size.height());
        // Two entries make one text; an empty list sets none, and a last key without a value would
        // be passed over.
        for (int i = 0; i + 1 < texts.size(); i += 2)
            image.setText(texts[i], texts[i + 1]);
        const QString path = m_dir.filePath(QStringLiteral("picture.raw"));
        QVERIFY(CImageFile::WriteRaw(image, path));

        const QImage read = CImageFile::Read(path);
        QCOMPARE(read.format(), image.format());
        QCOMPARE(read, image);
        // Comparing images does not cover their texts, so they are checked apart. The count comes
        // first to catch a text that was added on the way: four entries must give two keys.
        QCOMPARE(read.textKeys().size(), texts.size() / 2);
        for (int i = 0; i + 1 < texts.size(); i += 2)
            QCOMPARE(read.text(texts[i]), texts[i + 1]);
    }

    // Pictures of other formats, and texts the header could not hold back.
    void rawRefusesWhatItCannotHold_data()
    {
        QTest::addColumn<QImage>("image");
        QTest::newRow("premultiplied") << Sample(QImage::Format_ARGB32_Premultiplied, 4, 4);
        QTest::newRow("8 bits") << Sample(QImage::Format_RGB32, 4, 4).convertToFormat(QImage::Format_Grayscale8);
        QTest::newRow("null") << QImage();
        QImage spaced = Sample(QImage::Format_RGB32, 4, 4);
        // Header fields are parted by spaces, so this value would come back as "two" followed by a
        // stray field.
        spaced.setText(QStringLiteral("Title"), QStringLiteral("two words"));
        QTest::newRow("value with a space") << spaced;
    }

    void rawRefusesWhatItCannotHold()
    {
        QFETCH(QImage, image);
        const QString path = m_dir.filePath(QStringLiteral("refused.raw"));
        // The rows share one path; a file left there by an earlier row would fail the check that a
        // refused write leaves nothing behind.
        QFile::remove(path);
        QVERIFY(!CImageFile::WriteRaw(image, path));
        QVERIFY(!QFile::exists(path));
    }

    void badFilesGiveNoPicture_data()
    {
        QTest::addColumn<QByteArray>("content");
        // Exactly the 16 bytes a 2 by 2 picture needs at 4 bytes a pixel, so each row that adds
        // them whole to a header is wrong in its header alone.
        const QByteArray pixels(2 * 2 * 4, '\x7f');
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("not a picture") << QByteArray("no picture at all");
        QTest::newRow("header only") << QByteArray("MORVANE-RAW 2 2 4\n");
        QTest::newRow("no end of header") << QByteArray("MORVANE-RAW 2 2 4") + pixels;
        QTest::newRow("pixels short") << QByteArray("MORVANE-RAW 2 2 4\n") + pixels.left(15);
        QTest::newRow("pixels too many") << QByteArray("MORVANE-RAW 2 2 4\n") + pixels + 'x';
        // Zero width calls for zero pixel bytes, so the length matches and only the size itself
        // can give the file away.
        QTest::newRow("zero width") << QByteArray("MORVANE-RAW 0 2 4\n");
        QTest::newRow("negative height") << QByteArray("MORVANE-RAW 2 -2 4\n") + pixels;
        // These sizes call for 40,000,000,000 bytes, more than 32 bits can count.
        QTest::newRow("huge") << QByteArray("MORVANE-RAW 100000 100000 4\n") + pixels;
        QTest::newRow("not a number") << QByteArray("MORVANE-RAW 2x 2 4\n") + pixels;
        QTest::newRow("other format") << QByteArray("MORVANE-RAW 2 2 6\n") + pixels;
        QTest::newRow("format missing") << QByteArray("MORVANE-RAW 2 2\n") + pixels;
        QTest::newRow("text without =") << QByteArray("MORVANE-RAW 2 2 4 Frames\n") + pixels;
        QTest::newRow("text without key") << QByteArray("MORVANE-RAW 2 2 4 =8\n") + pixels;
        QTest::newRow("PNG signature, then junk") << QByteArray("\x89PNG\r\n\x1a\n junk", 14);
    }

    void badFilesGiveNoPicture()
    {
        QFETCH(QByteArray, content);
        const QString path = m_dir.filePath(QStringLiteral("bad"));
        // A missing file gives a null picture too, so an unnoticed failure to write would let the
        // row pass without testing its content.
        QVERIFY(WriteFile(path, content));
        QVERIFY(CImageFile::Read(path).isNull());
    }

    void missingFileGivesNoPicture()
    {
        QVERIFY(CImageFile::Read(m_dir.filePath(QStringLiteral("nowhere.raw"))).isNull());
    }

    // Other pictures are read as PNG, their texts included.
    void pngReadsAsWritten()
    {
        QImage image = Sample(QImage::Format_ARGB32, 9, 5);
        image.setText(QStringLiteral("Frames"), QStringLiteral("3"));
        const QString path = m_dir.filePath(QStringLiteral("picture.png"));
        QVERIFY(image.save(path, "PNG"));
        const QImage read = CImageFile::Read(path);
        // The PNG reader picks its own pixel format, and images of different formats never compare
        // equal.
        QCOMPARE(read.convertToFormat(QImage::Format_ARGB32), image);
        QCOMPARE(read.text(QStringLiteral("Frames")), QStringLiteral("3"));
    }
};

QTEST_MAIN(TstImageFile)
#include "tst_imagefile.moc"
