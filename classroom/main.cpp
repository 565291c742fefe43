// classroom: the class server. Everything is in drills_classroom_core; this
// only hands over the command line.
#include <iostream>

#include "classroom/command_line.h"

int main(int argc, char** argv) {
  return drills::classroom::run_command_line(argc, argv, std::cin, std::cout, std::cerr);
}
