// Symbols of the shared COM runtime (libplatformcom.so). Every module of the process links that
// one library, so apartments, the interface table, the class registry and error information
// exist once per process however many of our shared libraries are loaded.
#pragma once

#define PLATCOM_API __attribute__((visibility("default")))
