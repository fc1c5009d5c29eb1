#include "CodeSignReading.h"

#include <QRegularExpression>

namespace CodeSignOutput {

qint32 verificationStatus(const QString &output)
{
    if (output.contains(QLatin1String("code object is not signed at all")))
        return unsignedCode;
    if (output.contains(QLatin1String("a sealed resource is missing or invalid")))
        return badResource;
    if (output.contains(QLatin1String("No such file or directory")))
        return staticCodeNotFound;
    // Any other refusal of the verifier is a signature that did not check out.
    return signatureFailed;
}

CodeSignatureInformation parseDisplay(const QString &output)
{
    static const QRegularExpression flagsPattern(QStringLiteral("^CodeDirectory .*\\bflags=0x([0-9A-Fa-f]+)"));
    // The executable's path and the identifier come before the format line and may hold
    // line breaks of their own; what follows the last format line is the tool's.
    QStringList lines = output.split(QLatin1Char('\n'));
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        if (lines[i].startsWith(QLatin1String("Format="))) {
            lines = lines.mid(i + 1);
            break;
        }
    }
    CodeSignatureInformation information;
    for (const QString &rawLine : lines) {
        const QString line = rawLine.trimmed();
        if (line.startsWith(QLatin1String("Authority="))) {
            const QString summary = line.mid(int(qstrlen("Authority=")));
            if (!summary.isEmpty())
                information.certificateSummaries.append(summary);
            continue;
        }
        const QRegularExpressionMatch match = flagsPattern.match(line);
        if (match.hasMatch() && !information.flags) {
            bool ok = false;
            const quint32 flags = match.captured(1).toUInt(&ok, 16);
            if (ok)
                information.flags = flags;
        }
    }
    return information;
}
}
