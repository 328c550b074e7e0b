/*
 * Carries an exception from a Qt event handler to a report on screen. TApplication::notify runs
 * the delivery inside RSDeliverGuarded, which hands what it catches to RSHandleException; that
 * turns it into text and calls the reporter installed at the time. The title and the reporter are
 * function-local statics shared by the free functions and the application class.
 */
#include "demo/rsapplication.h"

#include <QMessageBox>

namespace {

QString& TitleText()
{
    // Built on first use, so the title can be set and read before an application object exists.
    static QString title = QStringLiteral("Rastrum DB Demo");
    return title;
}

void ShowMessageBox(const QString& message)
{
    QMessageBox box(QMessageBox::Critical, TitleText(), message, QMessageBox::Ok, QApplication::activeWindow());
    box.exec();
}

TRSErrorReporter& Reporter()
{
    static TRSErrorReporter reporter = ShowMessageBox;
    return reporter;
}

} // namespace

TRSErrorReporter RSSetErrorReporter(TRSErrorReporter reporter)
{
    TRSErrorReporter previous = std::move(Reporter());
    // An empty function is never stored: calling one throws std::bad_function_call, and no box
    // would appear.
    Reporter() = reporter ? std::move(reporter) : TRSErrorReporter(ShowMessageBox);
    return previous;
}

QString RSExceptionMessage(std::exception_ptr error)
{
    try {
        // A null pointer, like an exception not derived from std::exception, ends at the fallback
        // text below.
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("Unknown error");
}

void RSHandleException(std::exception_ptr error)
{
    const QString message = RSExceptionMessage(error);
    try {
        // A copy, so a reporter that replaces itself stays alive while it runs.
        TRSErrorReporter reporter = Reporter();
        reporter(message);
    } catch (...) {
        // The report itself failed: nothing left to tell the user with.
        qCritical("%s", qPrintable(message));
    }
}

bool RSDeliverGuarded(const std::function<bool()>& deliver)
{
    try {
        return deliver();
    } catch (...) {
        RSHandleException(std::current_exception());
        return false;
    }
}

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) { }

QString TApplication::Title()
{
    return TitleText();
}

void TApplication::SetTitle(const QString& title)
{
    TitleText() = title;
    if (QCoreApplication::instance()) QCoreApplication::setApplicationName(title);
}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    return RSDeliverGuarded([&] { return QApplication::notify(receiver, event); });
}
