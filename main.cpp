#include "app/starter_app.h"
#include "platform/ui/afx.h"
#include "res/res.h"

int main(int argc, char** argv) {
    vlm::res::Register();
    theApp();  // the one application object, before the platform looks for it
    return AfxWinMain(argc, argv);
}
