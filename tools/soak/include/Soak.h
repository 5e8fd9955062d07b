// A long run of a frame's everyday traffic through the whole DTM on simulated masters: a device
// DTM below each DTM's channel sends a mix of requests (ISDU reads and writes, process data in and
// out, events raised by the master on a subscription, the user interface's text commands, port
// scans), optionally with faults of the line and the device injected at random points. Every so
// many requests it samples what must not pile up (memory, descriptors, threads, COM objects, the
// global interface table, jobs, queued work, open ports and handles); at the end it prints the
// samples and a verdict: every accepted request answered exactly once, nothing crossed between
// two masters, each fault recovered from by the DTM itself, and no figure grown beyond its bound.
#pragma once
#include <cstdint>
#include <ostream>
#include <string>

struct SoakOptions {
    long requests = 1000;   // requests per master
    int faults = 0;         // faults per master, at random requests
    // The kinds of fault to draw from, by their short names (see FaultKindNames); empty: all.
    std::string faultKinds;
    std::uint64_t seed = 1; // the random mix and the fault points follow from it
    int masters = 1;        // 1 or 2, driven side by side
    int samples = 20;       // sample rows over the run (a first one comes after the set-up)
    double clockSpeed = 20; // the layer's clock runs this many times faster than real time
    std::string dtmModule;
    std::string satelliteModule;
    std::string workDirectory; // made and removed by the run
    bool verbose = false;      // every request, fault and recovery on the error stream
};

// The short names --fault-kinds takes, comma-separated.
const char* FaultKindNames();

// Runs the soak; prints progress, the table and the verdict. 0 when every check held, 1 otherwise.
int RunSoak(const SoakOptions& options, std::ostream& out);
