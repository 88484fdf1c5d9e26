#pragma once
// Pictures the program carries as raw pixels (made at build time by
// app/res/zvrawimage): decoding them needs no image format, so showing one
// does not make Qt look through and load its image plugins first.
#include <QImage>

// The picture in ARaw: width and height (32-bit, little-endian), then the
// rows of premultiplied ARGB32 pixels, each 32-bit little-endian. A null
// image when ARaw is not that.
QImage ZvRawImage(const QByteArray &ARaw);
