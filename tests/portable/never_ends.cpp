// Waits forever without using the processor, as a hung program does.
#include <chrono>
#include <thread>

int main() {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::hours{1});
    }
}
