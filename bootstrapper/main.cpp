// The Bootstrapper program.
#include "bootstrapper/BootstrapperMain.h"

int main(int argc, char** argv)
{
    return bootstrapperMain(argc, argv);
}
