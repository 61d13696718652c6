#include "window_icon.h"

#include <cstdint>
#include <cstring>

#include <QByteArray>
#include <QImage>
#include <QPixmap>
#include <QResource>

QIcon WindowIcon() {
    // Decoded pixels rather than the PNG itself: Qt's image reader loads every installed image-format
    // plugin (and the SVG and JPEG libraries behind them) to ask whether one of them claims the file
    // before it falls back to its own PNG reader, and that costs more before the first frame than the
    // rest of the window's start. They are stored uncompressed (icon/CMakeLists.txt), so the image is
    // read where the program holds them and copied once, into the pixmap.
    const QResource resource(QStringLiteral(":/icons/qbxnb-marks-48.argb"));
    QByteArray inflated;
    const uchar* data = resource.data();
    qint64 size = resource.size();
    if (resource.compressionAlgorithm() != QResource::NoCompression) {
        inflated = resource.uncompressedData();
        data = reinterpret_cast<const uchar*>(inflated.constData());
        size = inflated.size();
    }
    uint32_t extent[2] = {0, 0};
    if (data == nullptr || size < static_cast<qint64>(sizeof extent)) return {};
    std::memcpy(extent, data, sizeof extent);
    const qint64 row = static_cast<qint64>(extent[0]) * 4;
    if (extent[0] == 0 || extent[1] == 0 || extent[0] > 1024 || extent[1] > 1024 ||
        size != static_cast<qint64>(sizeof extent) + row * extent[1])
        return {};
    const QImage image(data + sizeof extent, static_cast<int>(extent[0]), static_cast<int>(extent[1]),
                       static_cast<qsizetype>(row), QImage::Format_ARGB32_Premultiplied);
    return QIcon(QPixmap::fromImage(image));
}
