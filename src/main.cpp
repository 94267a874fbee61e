/*
 * Hands the command line to run() and returns its result as the exit status.
 */
#include "run/run.h"

int main(int argc, char** argv) {
    return brantok::run(argc, argv);
}
