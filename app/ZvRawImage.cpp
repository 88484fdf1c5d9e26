#include "ZvRawImage.h"

#include <QResource>
#include <QtEndian>

QImage ZvRawImage(const QString &AName) {
  const QByteArray raw = QResource(AName).uncompressedData();
  if (raw.size() < 8)
    return {};
  const quint32 width = qFromLittleEndian<quint32>(raw.constData());
  const quint32 height = qFromLittleEndian<quint32>(raw.constData() + 4);
  if (width == 0 || height == 0 || width > 0x4000 || height > 0x4000 ||
      quint64(raw.size() - 8) != quint64(width) * height * 4)
    return {};
  QImage image(int(width), int(height), QImage::Format_ARGB32_Premultiplied);
  if (image.isNull())
    return {};
  const char *pixel = raw.constData() + 8;
  for (int y = 0; y < image.height(); ++y) {
    auto *row = reinterpret_cast<quint32 *>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x, pixel += 4)
      row[x] = qFromLittleEndian<quint32>(pixel);
  }
  return image;
}
