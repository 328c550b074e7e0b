// The demo's application object and its one error barrier. Every error raised
// while an event is handled ends in RSHandleException, which shows the error
// text in a message box (the application's default error report) and lets the
// program go on. No exception is let through a Qt event handler.
#pragma once

#include <QApplication>
#include <QString>

#include <exception>
#include <functional>
#include <utility>

// Shows one error report. The default opens a modal critical message box with
// the application title as its caption; tests install their own.
using TRSErrorReporter = std::function<void(const QString& message)>;

// Installs a reporter (an empty one restores the message box) and returns the
// previous one.
TRSErrorReporter RSSetErrorReporter(TRSErrorReporter reporter);

// The text of an error as the report shows it.
QString RSExceptionMessage(std::exception_ptr error);

// The barrier: reports the error and returns.
void RSHandleException(std::exception_ptr error);

// Runs a handler body; whatever it throws goes to the barrier.
template <class F>
void RSGuarded(F&& body)
{
    try {
        std::forward<F>(body)();
    } catch (...) {
        RSHandleException(std::current_exception());
    }
}

// Delivers one event through `deliver`; an error escaping it goes to the
// barrier and the event counts as not handled.
bool RSDeliverGuarded(const std::function<bool()>& deliver);

class TApplication : public QApplication {
    Q_OBJECT
public:
    TApplication(int& argc, char** argv);

    // "Rastrum DB Demo"; also the caption of the error report.
    static QString Title();
    static void SetTitle(const QString& title);

    bool notify(QObject* receiver, QEvent* event) override;
};
