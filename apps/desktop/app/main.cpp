#include "program.hpp"

int main() { run_desktop_program({}); }
