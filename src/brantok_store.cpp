/*
 * Sets the program name first, then returns store_tool's result as status.
 */
#include "dos/fatal.h"
#include "inspect/store_tool.h"

int main(int argc, char** argv) {
    brantok::set_program_name("brantok-store");
    return brantok::store_tool(argc, argv);
}
