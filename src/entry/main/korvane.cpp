// The korvane program.
#include "entry/config.h"
#include "entry/program.h"

int main(int argc, char** argv) {
  entry::startupEnvironment();
  return entry::runit(argc, argv);
}
