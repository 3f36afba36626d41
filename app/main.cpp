#include "QuilletApp.h"

#include "FileNames.h"
#include "ImageLimits.h"

int main(int argc, char** argv)
{
    CQuilletApp app(argc, argv);
    InitImageLimits();
    // Qt's own list of the arguments cannot hold a file name that is not valid UTF-8.
    app.setCommandLine(FileNames::Arguments(argc, argv));
    if (app.InitInstance())
        app.Run();
    return app.ExitInstance();
}
