// The demonstration program: one window over the picture table IMAGES.DB
// beside the executable.
#include "demo/main.h"
#include "demo/rsapplication.h"

int main(int argc, char** argv)
{
    TApplication app(argc, argv);
    TApplication::SetTitle(QStringLiteral("Rastrum DB Demo"));
    TMainForm mainForm;
    mainForm.show();
    // A desktop's window manager activates a new main window; without one
    // (a bare X server) the program asks for it.
    mainForm.activateWindow();
    return app.exec();
}
