// The product-configuration cache helper: started by Setup (running as root)
// with a socket on its standard input and output, it gives up root before it
// reads a request, then holds every cache.db connection of the run.
#include <unistd.h>

#include "setup/model/PCDCacheHelper.h"

int main()
{
    return RunCacheHelper(STDIN_FILENO);
}
