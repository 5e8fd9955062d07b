/*
 * Passes the process's arguments to setuplauncher::Run and returns its answer.
 */
#include "SetupLauncher.h"

int main(int argc, char** argv) { return setuplauncher::Run(argc, argv); }
