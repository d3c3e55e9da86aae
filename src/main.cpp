#include "program/run.h"

// A release check builds the program with automation allowed (cmake/install.cmake); releases never are.
#ifndef OVARO_RELEASE_AUTOMATION
#define OVARO_RELEASE_AUTOMATION 0
#endif

int main(int argc, char** argv) {
  return ovaro::program::run_program(argc, argv, {.automation = OVARO_RELEASE_AUTOMATION != 0});
}
