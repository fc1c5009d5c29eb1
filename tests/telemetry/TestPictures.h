#pragma once

#include <QByteArray>
#include <QSize>

// Picture bytes for the announcement tests.
namespace TestPictures {
QByteArray png(QSize size);
QByteArray jpeg(QSize size);
// A one-pixel PNG whose header claims `size` (with a correct chunk checksum).
QByteArray pngClaiming(QSize size);
// A PNG announcing `frames` animation frames.
QByteArray animatedPng(int frames);
QByteArray gif();
}
