#pragma once
// Pictures the program carries as raw pixels (made at build time by
// app/res/zvrawimage): decoding them needs no image format, so showing one
// does not make Qt look through and load its image plugins first.
#include <QImage>

// The picture in the resource AName; a null image when it is missing or not
// raw pixels of the size its head gives.
QImage ZvRawImage(const QString &AName);
