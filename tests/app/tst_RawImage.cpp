#include "app/ZvRawImage.h"
#include "tests/common/ZvTestMain.h"

#include <QResource>
#include <QTest>
#include <QtEndian>

namespace {
// A head of AWidth x AHeight followed by ABytes bytes of pixels.
QByteArray Raw(quint32 AWidth, quint32 AHeight, qsizetype ABytes) {
  QByteArray raw(8 + ABytes, '\0');
  qToLittleEndian(AWidth, raw.data());
  qToLittleEndian(AHeight, raw.data() + 4);
  return raw;
}
} // namespace

class TestRawImage : public QObject {
  Q_OBJECT
private slots:
  // The emblem the program carries is its PNG, pixel for pixel (the PNG's
  // colour space, which painting ignores, is not carried).
  void EmblemIsItsPicture() {
    const QImage shown = ZvRawImage(QResource(QStringLiteral(":/images/emblem.argb")).uncompressedData());
    const QImage source = QImage(qEnvironmentVariable("ZV_SOURCE_DIR") + QStringLiteral("/app/res/emblem.png"))
                              .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QVERIFY(!source.isNull());
    QCOMPARE(shown.size(), source.size());
    QCOMPARE(shown.format(), source.format());
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(shown.constBits()), shown.sizeInBytes()),
             QByteArray(reinterpret_cast<const char *>(source.constBits()), source.sizeInBytes()));
  }

  // Pixels are little-endian ARGB, row after row.
  void ReadsPixelsInOrder() {
    QByteArray raw = Raw(2, 1, 8);
    const char pixels[] = {'\x10', '\x20', '\x30', '\x40', '\x01', '\x02', '\x03', '\xFF'};
    memcpy(raw.data() + 8, pixels, 8);
    const QImage image = ZvRawImage(raw);
    QCOMPARE(image.size(), QSize(2, 1));
    QCOMPARE(image.pixel(0, 0), 0x40302010u);
    QCOMPARE(image.pixel(1, 0), 0xFF030201u);
  }

  void RefusesWhatDoesNotFit_data() {
    QTest::addColumn<QByteArray>("raw");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("head cut short") << Raw(1, 1, 4).left(7);
    QTest::newRow("pixels missing") << Raw(2, 2, 12);
    QTest::newRow("pixels left over") << Raw(2, 2, 20);
    QTest::newRow("no width") << Raw(0, 2, 0);
    QTest::newRow("size overflowing 32 bits") << Raw(0x10000, 0x10000, 0);
  }
  void RefusesWhatDoesNotFit() {
    QFETCH(QByteArray, raw);
    QVERIFY(ZvRawImage(raw).isNull());
  }
};

ZV_TEST(TestRawImage)
#include "tst_RawImage.moc"
