// The process entry: everything happens in run().
#include "shell/run.h"

int main(int argc, char** argv) {
  return shell::run(argc, argv);
}
