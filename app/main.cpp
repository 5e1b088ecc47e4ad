/*
 * Passes the command line to run and exits with 0 if that returns.
 */
#include "app/run.hpp"

int main(int argc, char** argv) { strandel::run(argc, argv); }
