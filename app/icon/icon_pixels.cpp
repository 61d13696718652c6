// Build tool: decodes the window icon's PNG into the pixels the program embeds.
// Usage: qbxnb_icon_pixels IN.png OUT
// OUT holds the width and the height (32-bit, native order) and then the premultiplied ARGB32 pixels,
// row by row: what window_icon.cpp turns into an image without reading any image format.
#include <cstdint>
#include <cstdio>

#include <QFile>
#include <QImage>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s IN.png OUT\n", argv[0]);
        return 2;
    }
    const QImage image =
        QImage(QString::fromLocal8Bit(argv[1])).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) {
        std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
        return 1;
    }
    QFile out(QString::fromLocal8Bit(argv[2]));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[2]);
        return 1;
    }
    const uint32_t size[2] = {static_cast<uint32_t>(image.width()), static_cast<uint32_t>(image.height())};
    bool written = out.write(reinterpret_cast<const char*>(size), sizeof size) == sizeof size;
    for (int y = 0; y < image.height() && written; ++y) {
        const auto row = static_cast<qint64>(image.width()) * 4;
        written = out.write(reinterpret_cast<const char*>(image.constScanLine(y)), row) == row;
    }
    return written && out.flush() ? 0 : 1;
}
