/*
 * Starts the platform before Run, which ends the process itself.
 */
#include "app/run.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  StartPlatform(argc, argv);
  Run();
}
