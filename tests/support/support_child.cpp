// A child for the process runner's own tests.  Its first argument says
// what to do:
//   echo CODE   copy stdin to stdout, write "to stderr\n" to stderr, exit CODE
//   env NAME    print the value of NAME
//   cwd         print the working directory
//   sleep       sleep for a minute
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    if (std::strcmp(argv[1], "echo") == 0 && argc == 3) {
        for (int c; (c = std::getchar()) != EOF;) std::putchar(c);
        std::fflush(stdout);
        std::fputs("to stderr\n", stderr);
        return std::atoi(argv[2]);
    }
    if (std::strcmp(argv[1], "env") == 0 && argc == 3) {
        const char* value = std::getenv(argv[2]);
        std::fputs(value != nullptr ? value : "(unset)", stdout);
        return 0;
    }
    if (std::strcmp(argv[1], "cwd") == 0) {
        std::fputs(std::filesystem::current_path().string().c_str(), stdout);
        return 0;
    }
    if (std::strcmp(argv[1], "sleep") == 0) {
        std::this_thread::sleep_for(std::chrono::minutes(1));
        return 0;
    }
    return 2;
}
