/*
 * Runs qemuImgMain on the command line through the shared runTool.
 */
#include "StandIns.h"
#include "Tool.h"

int main(int argc, char **argv) { return sim::runTool(sim::qemuImgMain, argc, argv); }
