// libtessivo.so offers exactly the IOL_ functions, by name, and the one question of
// tessivo_inprocess.h for the code of its own process, and nothing else.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>
#include <cstdio>
#include "sim_bench.h"
#include <set>
#include <string>

namespace {

// The test compares this set as a whole, so a new export needs an entry here. The last entry is a
// mangled C++ name that encodes its parameter types (i for int, Pm for a pointer to unsigned
// long), so changing them changes the text.
const std::set<std::string> kExports = {
    "IOL_Create",          "IOL_CreateEx",          "IOL_Destroy",         "IOL_GetDLLInfo",
    "IOL_GetMasterInfo",   "IOL_SetPortConfig",     "IOL_SetCommand",      "IOL_GetMode",
    "IOL_GetModeEx",       "IOL_GetSensorStatus",   "IOL_SetTransparentModeExt", "IOL_SetTransparentMode",
    "IOL_SetCPU_Pin",      "IOL_Command",           "IOL_ReadReq",         "IOL_WriteReq",
    "IOL_ReadInputs",      "IOL_ReadOutputs",       "IOL_WriteOutputs",    "IOL_TransferProcessData",
    "IOL_ReadEvent",       "IOL_SetCallbacks",      "IOL_DS_Command",      "IOL_DS_ContentGet",
    "IOL_DS_ContentSet",   "IOL_StartDataLogging",  "IOL_StopDataLogging", "IOL_GetUSBDevices",
    "_ZN7tessivo9inprocess11OwedSinceMsEiPm", // tessivo::inprocess::OwedSinceMs(int, std::uint64_t*)
};

// The symbols the library defines in its dynamic symbol table.
std::set<std::string> DefinedDynamicSymbols()
{
    std::set<std::string> out;
    // The quotes keep a path with spaces in one piece for the shell. As nm's error text is
    // dropped, a failure shows only as an empty set, which the caller has to check.
    const std::string command = std::string("nm -D --defined-only '") + TESSIVO_LIBRARY_PATH + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        const auto space = text.rfind(' ');
        if (space == std::string::npos) continue;
        // A line such as "0000000000001139 T IOL_Create" splits at its last space: the kind is the
        // letter just before it, the name all that follows.
        const char kind = text.size() > 2 ? text[space - 1] : '?';
        const std::string name = text.substr(space + 1);
        if (kind == 'A') continue; // version nodes, not symbols
        out.insert(name);
    }
    pclose(pipe);
    return out;
}

} // namespace

TEST(TessivoExports, ExactlyTheIolFunctions)
{
    const auto defined = DefinedDynamicSymbols();
    ASSERT_FALSE(defined.empty()) << "nm could not read " << TESSIVO_LIBRARY_PATH;
    // Set equality fails for a missing name as well as for an extra one.
    EXPECT_EQ(defined, kExports);
}

TEST(TessivoExports, EveryFunctionResolvesByName)
{
    void* library = dlopen(TESSIVO_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    for (const auto& name : kExports) EXPECT_NE(dlsym(library, name.c_str()), nullptr) << name;
    // A call through the table: library information needs no master.
    auto info = reinterpret_cast<decltype(&IOL_GetDLLInfo)>(dlsym(library, "IOL_GetDLLInfo"));
    DllInfo record = {};
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info(&record), 0);
    EXPECT_STREQ(record.build, "0020");
    EXPECT_STREQ(record.date, "Dec 15 2021");
    EXPECT_STREQ(record.version, "2.01");
    // A lookup through a library's handle also searches the libraries it depends on, so none of
    // those may offer this name either.
    EXPECT_EQ(dlsym(library, "GetTickCount"), nullptr);
    dlclose(library);
}

TEST(TessivoExports, UnloadingClosesOpenConnections)
{
    tessivotest::Bench bench;
    void* library = dlopen(TESSIVO_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto create = reinterpret_cast<int (*)(const char*)>(dlsym(library, "IOL_Create"));
    ASSERT_NE(create, nullptr);
    EXPECT_GE(create(bench.sim->ComName().c_str()), 1);
    // A separate open gives its own open file description, so its flock conflicts with the
    // library's even within one process.
    const int fd = ::open(bench.sim->SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    // LOCK_NB makes a held lock fail at once instead of blocking the test.
    EXPECT_NE(flock(fd, LOCK_EX | LOCK_NB), 0) << "the open master holds its port";
    // The connection is deliberately still open here, without IOL_Destroy, so that only unloading
    // can release the port.
    EXPECT_EQ(dlclose(library), 0);
    EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0) << "unloading left the port open";
    ::close(fd);
}
