#include "platform/linux/entry.h"

int main(int argc, char** argv) { return ovaro::platform::linux_::run_program(argc, argv, {}); }
