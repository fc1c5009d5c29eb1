/*
 * Decodes with a stateless decoder, so a character cut off at the end is an error and not pending
 * input.
 */
#include "Utf8.h"

#include <QStringDecoder>

std::optional<QString> Utf8::strict(QByteArrayView bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

bool Utf8::isValid(QByteArrayView bytes) { return strict(bytes).has_value(); }
