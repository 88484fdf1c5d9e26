/*
 * Rebuilds a QImage from the raw pixel blob: it checks the 8-byte header and the exact body
 * length, then copies each 32-bit little-endian word into the scan lines.
 */
#include "ZvRawImage.h"

#include <QtEndian>

QImage ZvRawImage(const QByteArray &ARaw) {
  if (ARaw.size() < 8)
    return {};
  const quint32 width = qFromLittleEndian<quint32>(ARaw.constData());
  const quint32 height = qFromLittleEndian<quint32>(ARaw.constData() + 4);
  // For width 2 and height 3 the body must be exactly 2*3*4 = 24 bytes. The 0x4000 bound keeps the
  // int casts below in range.
  if (width == 0 || height == 0 || width > 0x4000 || height > 0x4000 ||
      quint64(ARaw.size() - 8) != quint64(width) * height * 4)
    return {};
  QImage image(int(width), int(height), QImage::Format_ARGB32_Premultiplied);
  if (image.isNull()) // out of memory
    return {};
  const char *pixel = ARaw.constData() + 8;
  for (int y = 0; y < image.height(); ++y) {
    auto *row = reinterpret_cast<quint32 *>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x, pixel += 4)
      row[x] = qFromLittleEndian<quint32>(pixel);
  }
  return image;
}
