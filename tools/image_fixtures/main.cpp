// image_fixtures FOLDER: writes the loader's test images (every codec format and two DNG files).
#include <cstdio>

#include "image_fixtures.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: image_fixtures FOLDER\n");
        return 2;
    }
    std::error_code ec;
    std::filesystem::create_directories(argv[1], ec);
    auto status = velquin::fixtures::write_all(argv[1]);
    if (!status) {
        std::fprintf(stderr, "image_fixtures: %s\n", status.error().c_str());
        return 1;
    }
    return 0;
}
