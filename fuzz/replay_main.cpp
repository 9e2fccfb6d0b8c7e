// Runs a fuzz target once on each file named on the command line, so that
// the inputs kept in the corpus are checked by every build of the tests.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::FILE* file = std::fopen(argv[i], "rb");
        if (file == nullptr) {
            std::perror(argv[i]);
            return 1;
        }
        std::vector<std::uint8_t> data;
        for (int c = std::getc(file); c != EOF; c = std::getc(file)) {
            data.push_back(static_cast<std::uint8_t>(c));
        }
        std::fclose(file);
        LLVMFuzzerTestOneInput(data.data(), data.size());
    }
    std::printf("%d inputs replayed\n", argc - 1);
    return 0;
}
