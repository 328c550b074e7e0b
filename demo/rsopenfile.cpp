#include "demo/rsopenfile.h"

#include "codecs/rscodec.h"
#include "io/rsdetect.h"

#include <QFileDialog>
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
        // Formats of our own need a codec in this build; the others read through their functions.
        if (info->Internal ? !(RSGetCodec(info->FileType) && RSGetCodec(info->FileType)->Read) : !info->ReadFunction)
            continue;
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

QString RSPlainOpenDialog(QWidget* parent)
{
    return QFileDialog::getOpenFileName(parent, QString(), QString(), RSReadableFormatsFilter());
}
