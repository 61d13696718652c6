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
    // rest of the window's start.
    const QByteArray data = QResource(QStringLiteral(":/icons/qbxnb-marks-48.argb")).uncompressedData();
    uint32_t size[2] = {0, 0};
    if (static_cast<size_t>(data.size()) < sizeof size) return {};
    std::memcpy(size, data.constData(), sizeof size);
    const qsizetype pixels = static_cast<qsizetype>(size[0]) * size[1] * 4;
    if (size[0] == 0 || size[1] == 0 || data.size() != static_cast<qsizetype>(sizeof size) + pixels)
        return {};
    QImage image(static_cast<int>(size[0]), static_cast<int>(size[1]), QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < image.height(); ++y) {
        std::memcpy(image.scanLine(y),
                    data.constData() + sizeof size + static_cast<qsizetype>(y) * size[0] * 4,
                    static_cast<size_t>(size[0]) * 4);
    }
    return QIcon(QPixmap::fromImage(std::move(image)));
}
