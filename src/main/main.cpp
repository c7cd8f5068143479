/*
 * Passes the arguments to run_program and returns its status as the process's.
 */
#include "main/startup.h"

int main(int argc, char** argv) { return nalvo::run_program(argc, argv); }
