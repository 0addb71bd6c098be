// bilinear-zoom: the demo's bilinear zoom applied to PNG, JPEG, PGM and PPM pictures.
// Arguments, file names and messages are UTF-8 throughout (system/platform.h deals with
// Windows).
#include "system/platform.h"
#include "tool/run.h"

int main(int argc, char** argv)
{
    return RunCommandLine(Utf8Arguments(argc, argv));
}
