// Renders the station's drawings into the pictures the program carries, at
// build time, so the SVG stays the one source to edit.
//
//   svg2png INPUT.svg WIDTHxHEIGHT OUTPUT.png
//       an icon: smooth edges on a transparent background
//   svg2png --clip KEY FRAMES DELAY INPUT.svg WIDTHxHEIGHT OUTPUT.png
//       a clip: a strip of FRAMES frames on the colour KEY (#rrggbb), every
//       pixel either a shape's or the key's, with "Frames" and "Delay" (ms)
//       written into the picture for the player

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QStringList>
#include <QSvgRenderer>

#include <cstdio>

namespace {

int Fail(const char* what, const QString& detail)
{
    std::fprintf(stderr, "svg2png: %s %s\n", what, qPrintable(detail));
    return 1;
}

// Half-covered pixels go to the shape, the rest to the key: the key colour then
// marks exactly the background, with no blend of it left along the edges.
bool PutOnKey(QImage& image, QRgb key)
{
    image = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(line[x]) < 128)
                line[x] = key;
            else if (qRgb(qRed(line[x]), qGreen(line[x]), qBlue(line[x])) == key)
                return false; // the drawing itself uses the key colour
            else
                line[x] = qRgb(qRed(line[x]), qGreen(line[x]), qBlue(line[x]));
        }
    }
    image = image.convertToFormat(QImage::Format_RGB32);
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));

    const bool clip = args.value(0) == QStringLiteral("--clip");
    QColor key;
    int frames = 0, delay = 0;
    if (clip) {
        key = QColor::fromString(args.value(1));
        frames = args.value(2).toInt();
        delay = args.value(3).toInt();
        args = args.mid(4);
        if (!key.isValid() || frames < 1 || delay < 1)
            return Fail("bad clip options", QString());
    }
    if (args.size() != 3)
        return Fail("usage:", QStringLiteral("[--clip KEY FRAMES DELAY] INPUT.svg WIDTHxHEIGHT OUTPUT.png"));

    const QStringList size = args[1].split(u'x');
    const int width = size.value(0).toInt(), height = size.value(1).toInt();
    if (size.size() != 2 || width < 1 || height < 1 || (clip && width % frames != 0))
        return Fail("bad size", args[1]);

    QSvgRenderer renderer(args[0]);
    if (!renderer.isValid())
        return Fail("cannot read", args[0]);
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    painter.end();

    if (clip) {
        if (!PutOnKey(image, key.rgb()))
            return Fail("the drawing uses the key colour", key.name());
        image.setText(QStringLiteral("Frames"), QString::number(frames));
        image.setText(QStringLiteral("Delay"), QString::number(delay));
    }
    if (!image.save(args[2], "PNG"))
        return Fail("cannot write", args[2]);
    return 0;
}
