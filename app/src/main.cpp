// The process entry: everything happens in run().
#include "lib/run.h"

int main(int argc, char** argv) { return lib::run(argc, argv); }
