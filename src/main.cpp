#include "core/startup.h"

int main(int argc, char** argv) { return wexal_main(argc, argv); }
