#include "QuilletApp.h"

int main(int argc, char** argv)
{
    CQuilletApp app(argc, argv);
    if (app.InitInstance())
        app.Run();
    return app.ExitInstance();
}
