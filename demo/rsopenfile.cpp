/*
 * Explains a failed load by examining the file's content once more and taking the first reason
 * that fits: unknown format, no reader in this build, data cut short, data damaged.
 */
#include "demo/rsopenfile.h"

#include "codecs/rscodec.h"
#include "io/rsdetect.h"

#include <QFileInfo>

QString RSLoadFailureMessage(const QString& fileName, bool pictureShown)
{
    const int32_t type = FindFileFormat(fileName.toStdString(), ffContentOnly);
    const TRSFileFormatInfo* row = type ? GetFileFormatInfo(type) : nullptr;
    const QString format = row ? QString::fromStdString(row->FullName) : QString();
    QString reason;
    if (!row)
        reason = QStringLiteral("it is not a picture in a format this program knows");
    else if (!RSCanReadFileType(type))
        reason = format + QStringLiteral(" files cannot be read by this build");
    else if (pictureShown)
        reason = QStringLiteral("its %1 data ends early; the part that could be read is shown").arg(format);
    else
        reason = QStringLiteral("its %1 data is damaged").arg(format);
    // Both arguments go in with one call, so a "%2" inside a file name is not taken for a place
    // marker.
    return QStringLiteral("Cannot load \"%1\": %2.").arg(QFileInfo(fileName).fileName(), reason);
}
