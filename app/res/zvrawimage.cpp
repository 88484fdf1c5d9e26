// Build tool: zvrawimage IN OUT writes the picture IN as raw pixels for
// ZvRawImage (app/ZvRawImage.h): width and height (32-bit, little-endian), then the rows of
// premultiplied ARGB32 pixels, each a 32-bit little-endian number.
#include <QFile>
#include <QImage>
#include <QtEndian>
#include <cstdio>

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: zvrawimage IN OUT\n");
    return 2;
  }
  const QImage image = QImage(QString::fromLocal8Bit(argv[1])).convertToFormat(QImage::Format_ARGB32_Premultiplied);
  if (image.isNull()) {
    std::fprintf(stderr, "zvrawimage: cannot read %s\n", argv[1]);
    return 1;
  }
  QByteArray raw(8, '\0');
  qToLittleEndian<quint32>(quint32(image.width()), raw.data());
  qToLittleEndian<quint32>(quint32(image.height()), raw.data() + 4);
  for (int y = 0; y < image.height(); ++y) {
    const auto *row = reinterpret_cast<const quint32 *>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      char pixel[4];
      qToLittleEndian<quint32>(row[x], pixel);
      raw.append(pixel, 4);
    }
  }
  QFile out(QString::fromLocal8Bit(argv[2]));
  if (!out.open(QIODevice::WriteOnly) || out.write(raw) != raw.size() || !out.flush()) {
    std::fprintf(stderr, "zvrawimage: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
