// Holds lumo71_db open, as a second process would, until told to stop:
// prepares the database in the working directory, creates "holder.ready",
// then waits for "holder.stop" (at most a minute) and cleans up.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "lumo71.h"

int main(void) {
    vtl_tfs tfs = nullptr;
    vtl_task task = nullptr;
    const vtl_status status = prepare_database(&tfs, &task);
    if (status == 0) {
        if (FILE* ready = fopen("holder.ready", "w")) fclose(ready);
        for (int i = 0; i < 6000 && !std::filesystem::exists("holder.stop"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    cleanup_engine(tfs, task);
    return status == 0 ? 0 : 1;
}
