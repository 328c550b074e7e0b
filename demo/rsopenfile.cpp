#include "demo/rsopenfile.h"

#include "codecs/rscodec.h"
#include "io/rsdetect.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>

namespace {

TRSOpenFileQuestion& Slot()
{
    static TRSOpenFileQuestion question = RSPlainOpenDialog;
    return question;
}

} // namespace

TRSOpenFileQuestion& RSOpenFileQuestion()
{
    return Slot();
}

TRSOpenFileQuestion RSSetOpenFileQuestion(TRSOpenFileQuestion question)
{
    TRSOpenFileQuestion previous = Slot();
    Slot() = question ? std::move(question) : TRSOpenFileQuestion(RSPlainOpenDialog);
    return previous;
}

QString RSReadableFormatsFilter()
{
    QStringList all, rows;
    for (int32_t i = 0; i < FileFormatCount(); ++i) {
        const TRSFileFormatInfo* info = FileFormatAt(i);
        if (!info) continue;
        if (!RSCanReadFileType(info->FileType)) continue;
        QStringList patterns;
        for (const QString& ext : QString::fromStdString(info->Extensions).split(QLatin1Char(';'), Qt::SkipEmptyParts))
            patterns << QStringLiteral("*.") + ext.toLower();
        if (patterns.isEmpty()) continue;
        all << patterns;
        rows << QString::fromStdString(info->FullName) + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) +
                QLatin1Char(')');
    }
    all.removeDuplicates();
    QStringList out;
    out << QStringLiteral("All supported (") + all.join(QLatin1Char(' ')) + QLatin1Char(')');
    out << rows;
    out << QStringLiteral("All files (*)");
    return out.join(QStringLiteral(";;"));
}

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
    return QStringLiteral("Cannot load \"%1\": %2.").arg(QFileInfo(fileName).fileName(), reason);
}

QString RSPlainOpenDialog(QWidget* parent)
{
    return QFileDialog::getOpenFileName(parent, QString(), QString(), RSReadableFormatsFilter());
}
