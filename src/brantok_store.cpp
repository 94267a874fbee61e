#include "inspect/store_tool.h"

int main(int argc, char** argv) {
    return brantok::store_tool(argc, argv);
}
