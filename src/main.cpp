#include "frame/config.h"

int main(int argc, char** argv) {
    return brantok::brantok_main(argc, argv);
}
